# Writes each layer's folder and its link closure, and adds the test that checks every quoted include under a
# layer's folder against it. A wrong include that uses only types or inline code still links; this catches it.
get_property(layer_names GLOBAL PROPERTY ORVANE_LAYER_NAMES)

function(orvane_layer_closure name out)
  set(seen "")
  set(todo ${name})
  while(todo)
    list(POP_FRONT todo current)
    get_property(links GLOBAL PROPERTY ORVANE_LAYER_LINKS_${current})
    foreach(link ${links})
      if(link MATCHES "^orvane_(.+)$")
        set(below ${CMAKE_MATCH_1})
        if(NOT below IN_LIST seen)
          list(APPEND seen ${below})
          list(APPEND todo ${below})
        endif()
      elseif(link STREQUAL "ombreldb" AND NOT "ombreldb" IN_LIST seen)
        list(APPEND seen ombreldb)
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(layer_map "")
foreach(name ${layer_names})
  get_property(dir GLOBAL PROPERTY ORVANE_LAYER_DIR_${name})
  orvane_layer_closure(${name} closure)
  string(REPLACE ";" "," closure_text "${closure}")
  string(APPEND layer_map "${name} ${dir} ${closure_text}\n")
endforeach()
set(layer_map_file ${CMAKE_CURRENT_BINARY_DIR}/layer_map.txt)
file(WRITE ${layer_map_file} "${layer_map}")

add_test(NAME layer_includes
  COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}/src -DMAP=${layer_map_file}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/check_layer_includes.cmake)
set_tests_properties(layer_includes PROPERTIES LABELS core)
