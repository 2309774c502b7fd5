# The AI vendor fakes in tests/support speak HTTP through cpp-httplib.
if(NOT TARGET PkgConfig::CPPHTTPLIB)
  pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(orvane_test_support PUBLIC PkgConfig::CPPHTTPLIB)
endif()
