# Shell tests need the shell library; a build without the shell compiles this folder to an empty suite.
if(TARGET orvane_shell)
  pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
  target_link_libraries(${target} PRIVATE orvane_shell PkgConfig::BROTLIENC)
  # The window runs in this process: a crash report's backtrace names its functions.
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
else()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_without_shell.cpp "// The shell is not built.\n")
  set_property(TARGET ${target} PROPERTY SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${target}_without_shell.cpp)
endif()
