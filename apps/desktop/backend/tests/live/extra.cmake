# The loopback WordPress fake in tests/support is a cpp-httplib server; Debian ships its compiled library.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
target_link_libraries(orvane_test_support PUBLIC PkgConfig::HTTPLIB)
