# The desktop shell (GTK 3 + WebKitGTK), the embedded web interface and the executable.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
find_program(ORVANE_BROTLI brotli REQUIRED)
find_program(ORVANE_NPM npm)

option(ORVANE_DEV_SERVER "Load the interface from the development server (port 1420) instead of the embedded files" OFF)
option(ORVANE_BUILD_UI "Build the web interface with npm before embedding it" ON)
set(ORVANE_RELEASE_MANIFEST_URL "https://releases.orvane.app/latest.json" CACHE STRING
    "RELEASE_MANIFEST_URL: the release manifest the updater reads (https, path /latest.json)")
set(ORVANE_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUVFQUZCNzhFQkIwMTM3MgpSV1J5RTdEcmVQdnFycjU1QVV1RjlUNnB3MkFIengwR3hqdjlyT25NWXY5aUZsSTJ2UkdsMDc2Rwo="
    CACHE STRING "Base64 of the minisign public-key file that verifies updates")
if(NOT ORVANE_RELEASE_MANIFEST_URL MATCHES "^https://[^/]+/(.*/)?latest\\.json$")
  message(FATAL_ERROR "ORVANE_RELEASE_MANIFEST_URL must be an https address ending in /latest.json")
endif()
string(LENGTH "${ORVANE_UPDATER_PUBKEY}" pubkey_length)
if(NOT pubkey_length EQUAL 152)
  message(FATAL_ERROR "ORVANE_UPDATER_PUBKEY must be the 152-character Base64 of a minisign public-key file")
endif()

set(ORVANE_UI_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../ui)
set(ORVANE_DIST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/../dist)
set(shell_gen_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${shell_gen_dir})
# Every build directory writes the same dist folder; one lock per checkout keeps them apart.
string(SHA1 dist_key "${ORVANE_DIST_DIR}")
set(dist_lock /tmp/orvane-dist-${dist_key}.lock)

set(ui_stamp ${shell_gen_dir}/ui-build.stamp)
if(ORVANE_BUILD_UI)
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ORVANE_UI_DIR}/src/* ${ORVANE_UI_DIR}/public/*)
  file(GLOB ui_top_files CONFIGURE_DEPENDS ${ORVANE_UI_DIR}/*.json ${ORVANE_UI_DIR}/*.ts ${ORVANE_UI_DIR}/*.js
       ${ORVANE_UI_DIR}/*.mjs ${ORVANE_UI_DIR}/*.cjs ${ORVANE_UI_DIR}/*.html)
  add_custom_command(OUTPUT ${ui_stamp}
    COMMAND ${CMAKE_COMMAND} -DUI_DIR=${ORVANE_UI_DIR} -DNPM=${ORVANE_NPM} -DSTAMP=${ui_stamp} -DLOCK=${dist_lock}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_ui.cmake
    DEPENDS ${ui_sources} ${ui_top_files} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/build_ui.cmake
    COMMENT "Building the web interface"
    VERBATIM)
else()
  add_custom_command(OUTPUT ${ui_stamp} COMMAND ${CMAKE_COMMAND} -E touch ${ui_stamp} VERBATIM)
endif()

set(embedded_assets_cpp ${shell_gen_dir}/embedded_assets.cpp)
# A build that leaves the interface out on purpose embeds a placeholder page when there is no dist yet.
set(embed_placeholder_flag "")
if(NOT ORVANE_BUILD_UI)
  set(embed_placeholder_flag -DALLOW_PLACEHOLDER=ON)
endif()
add_custom_command(OUTPUT ${embedded_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -DDIST_DIR=${ORVANE_DIST_DIR} -DPLACEHOLDER_DIR=${shell_gen_dir}/placeholder
          ${embed_placeholder_flag}
          -DICON=${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.rgba -DBROTLI=${ORVANE_BROTLI}
          -DOUTPUT=${embedded_assets_cpp} -DLOCK=${dist_lock}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake
  DEPENDS ${ui_stamp} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/embed_assets.cmake ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.rgba
  COMMENT "Embedding the web interface"
  VERBATIM)

file(GLOB SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
add_library(orvane_shell STATIC ${SHELL_SOURCES} ${embedded_assets_cpp})
target_link_libraries(orvane_shell PUBLIC orvane_app orvane_bridge orvane_updater PkgConfig::WEBKIT)
target_compile_definitions(orvane_shell PRIVATE
  ORVANE_RELEASE_MANIFEST_URL="${ORVANE_RELEASE_MANIFEST_URL}"
  ORVANE_UPDATER_PUBKEY="${ORVANE_UPDATER_PUBKEY}")
if(ORVANE_DEV_SERVER)
  target_compile_definitions(orvane_shell PRIVATE ORVANE_DEV_SERVER=1)
endif()

# Start-up joins the shell and the commands.
add_library(orvane_desktop STATIC ${CMAKE_CURRENT_SOURCE_DIR}/src/lib.cpp)
target_link_libraries(orvane_desktop PUBLIC orvane_shell orvane_commands)

add_executable(orvane ${CMAKE_CURRENT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(orvane PRIVATE orvane_desktop)
set_target_properties(orvane PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
if(ORVANE_TESTING)
  # A crash report's backtrace names the executable's own functions, not only their offsets.
  set_target_properties(orvane PROPERTIES ENABLE_EXPORTS ON)
endif()

# Installation: the executable, the desktop entry and the bundle icons in the freedesktop icon theme.
include(GNUInstallDirs)
install(TARGETS orvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/packaging/com.orvane.desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(icon "32x32:32x32.png" "128x128:128x128.png" "256x256:128x128@2x.png")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 size)
  list(GET icon 1 file)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/${file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME com.orvane.desktop.png)
endforeach()

# A Debian package (cpack -G DEB); its dependencies come from the shared libraries the executable links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_CONTACT "Orvane <support@orvane.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AI Internal Linking for WordPress")
set(CPACK_PACKAGE_INSTALL_DIRECTORY orvane)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION
    "Helps the owner of WordPress sites build internal links between their posts.")
include(CPack)
