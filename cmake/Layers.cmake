# Each folder of the program is a library that sees only the headers of the libraries it
# links. A library's include directory holds links to its own headers alone, so a source that
# includes a header of a layer it may not use fails to compile, and one that calls into such a
# layer fails to link. (A quoted include that names no folder, or climbs with "../", would
# find its header beside the including file instead: the test sources.includes refuses both.)
#
#   teamcost_layer(NAME SOURCES a.cpp ... HEADERS folder/a.h ... LINKS other_layer ...)
#
# SOURCES and HEADERS are relative to the top of the source tree. Every layer is entered in
# the layer table (the global properties TEAMCOST_LAYERS, TEAMCOST_LAYER_<name>_HEADERS and
# TEAMCOST_LAYER_<name>_LINKS), from which tests/layers makes its include probes.

# Links to `headers` (relative to the top of the source tree) in a folder of the target's
# own, which becomes its include directory with the given scope (PUBLIC or INTERFACE).
function(teamcost_visible_headers target scope)
  set(visible ${CMAKE_BINARY_DIR}/layers/${target})
  foreach(header ${ARGN})
    get_filename_component(folder ${visible}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${visible}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${visible})
endfunction()

function(teamcost_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;HEADERS;LINKS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY TEAMCOST_LAYERS ${name})
  set_property(GLOBAL PROPERTY TEAMCOST_LAYER_${name}_HEADERS ${LAYER_HEADERS})
  set_property(GLOBAL PROPERTY TEAMCOST_LAYER_${name}_LINKS ${LAYER_LINKS})
  set(headers ${LAYER_HEADERS})
  list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM LAYER_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/)
  if(LAYER_SOURCES)
    add_library(${name} STATIC ${LAYER_SOURCES} ${LAYER_HEADERS})
    teamcost_visible_headers(${name} PUBLIC ${headers})
    target_link_libraries(${name} PUBLIC ${LAYER_LINKS})
  else()
    add_library(${name} INTERFACE)
    teamcost_visible_headers(${name} INTERFACE ${headers})
    target_link_libraries(${name} INTERFACE ${LAYER_LINKS})
  endif()
endfunction()

# The layers `name` may use: those it links, and theirs, from the layer table.
function(teamcost_layer_closure name out)
  set(closure)
  set(queue ${name})
  while(queue)
    list(POP_FRONT queue layer)
    get_property(links GLOBAL PROPERTY TEAMCOST_LAYER_${layer}_LINKS)
    foreach(link ${links})
      if(NOT link IN_LIST closure)
        list(APPEND closure ${link})
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${closure} PARENT_SCOPE)
endfunction()
