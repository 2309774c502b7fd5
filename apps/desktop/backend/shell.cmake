# The desktop shell (GTK 3 + WebKitGTK) and the executable.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_library(orvane_shell STATIC ${SHELL_SOURCES} ${CMAKE_CURRENT_SOURCE_DIR}/src/lib.cpp)
target_link_libraries(orvane_shell PUBLIC orvane_backend PkgConfig::WEBKIT)
add_executable(orvane ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(orvane PRIVATE orvane_shell)
set_target_properties(orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
