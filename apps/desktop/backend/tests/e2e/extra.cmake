# End-to-end tests drive the real executable through WebKitWebDriver; without the shell there is nothing to drive.
if(TARGET orvane)
  find_program(ORVANE_WEBDRIVER WebKitWebDriver REQUIRED)
  add_dependencies(${target} orvane)
  target_compile_definitions(${target} PRIVATE
    ORVANE_APP_BINARY="$<TARGET_FILE:orvane>"
    ORVANE_WEBDRIVER="${ORVANE_WEBDRIVER}"
    ORVANE_TEST_ARTIFACTS_DIR="${CMAKE_BINARY_DIR}/artifacts")
else()
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}_without_shell.cpp "// The shell is not built.\n")
  set_property(TARGET ${target} PROPERTY SOURCES ${CMAKE_CURRENT_BINARY_DIR}/${target}_without_shell.cpp)
endif()
