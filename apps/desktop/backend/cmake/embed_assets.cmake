# cmake -DDIST_DIR=… -DPLACEHOLDER_DIR=… -DICON=… -DBROTLI=… -DOUTPUT=… -DLOCK=… [-DALLOW_PLACEHOLDER=ON]
#       -P embed_assets.cmake
# Writes a C++ table with every file of the built interface as one Brotli stream, sorted by
# path, plus the window icon's raw pixels. A build without ../dist/index.html fails: it would ship
# a blank application. Builds that do not build the interface on purpose (ORVANE_BUILD_UI=OFF,
# e.g. against the development server) pass ALLOW_PLACEHOLDER=ON and get a one-page placeholder.
cmake_minimum_required(VERSION 3.25)

file(LOCK "${LOCK}" GUARD PROCESS TIMEOUT 900)
set(source_dir "${DIST_DIR}")
if(NOT EXISTS "${DIST_DIR}/index.html")
  if(NOT ALLOW_PLACEHOLDER)
    message(FATAL_ERROR
      "The web interface is missing: ${DIST_DIR}/index.html does not exist, so there is nothing to embed. "
      "Build the interface (npm ci && npm run build in apps/desktop/ui, which the build does itself with "
      "ORVANE_BUILD_UI=ON) and build again. A build without the interface on purpose passes "
      "ALLOW_PLACEHOLDER=ON to this script.")
  endif()
  message(WARNING "No web interface at ${DIST_DIR}: embedding a placeholder page")
  set(source_dir "${PLACEHOLDER_DIR}")
  file(MAKE_DIRECTORY "${source_dir}")
  file(WRITE "${source_dir}/index.html" [=[<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>App</title>
  </head>
  <body>
    <div id="root">The web interface was not built.</div>
  </body>
</html>
]=])
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${source_dir}" "${source_dir}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "no interface files in ${source_dir}")
endif()

set(work "${OUTPUT}.work")
file(MAKE_DIRECTORY "${work}")
set(arrays "")
set(entries "")
set(index 0)
foreach(rel IN LISTS files)
  set(in "${source_dir}/${rel}")
  set(out "${work}/${index}.br")
  execute_process(COMMAND "${BROTLI}" -q 11 -f -o "${out}" "${in}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${in}")
  endif()
  file(SIZE "${in}" size)
  file(READ "${out}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "// ${rel}\nconstexpr unsigned char kAsset${index}[] = {\n${bytes}};\n")
  string(APPEND entries "    EmbeddedAsset{\"/${rel}\", kAsset${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(READ "${ICON}" icon_hex HEX)
string(LENGTH "${icon_hex}" icon_len)
if(NOT icon_len EQUAL 8192)
  message(FATAL_ERROR "${ICON} must hold 32 x 32 RGBA pixels (4096 bytes)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," icon_bytes "${icon_hex}")

file(WRITE "${OUTPUT}" "// Generated from the built web interface when the application is built.
#include <algorithm>
#include <span>

#include \"shell/app_context.hpp\"
#include \"shell/assets.hpp\"

namespace orvane::shell {
namespace {
${arrays}
constexpr EmbeddedAsset kAssets[] = {
${entries}};
static_assert(std::is_sorted(std::begin(kAssets), std::end(kAssets),
                             [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; }));
constexpr AssetTable kTable{kAssets};
constexpr unsigned char kWindowIcon[] = {${icon_bytes}};
}  // namespace

const AssetTable& embedded_assets() { return kTable; }
std::span<const unsigned char> embedded_window_icon() { return kWindowIcon; }

}  // namespace orvane::shell
")
file(REMOVE_RECURSE "${work}")
