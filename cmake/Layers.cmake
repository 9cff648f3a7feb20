# Each folder of the program is a library that sees only the headers of the libraries it
# links. A library's include directory holds links to its own headers alone, so a source that
# includes a header of a layer it may not use fails to compile, and one that calls into such a
# layer fails to link.
#
#   teamcost_layer(NAME SOURCES a.cpp ... HEADERS folder/a.h ... LINKS other_layer ...)
#
# SOURCES and HEADERS are relative to the top of the source tree.
function(teamcost_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;HEADERS;LINKS" ${ARGN})
  set(visible ${CMAKE_BINARY_DIR}/layers/${name})
  foreach(header ${LAYER_HEADERS})
    get_filename_component(folder ${visible}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${header} ${visible}/${header} SYMBOLIC)
  endforeach()
  list(TRANSFORM LAYER_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
  list(TRANSFORM LAYER_HEADERS PREPEND ${CMAKE_SOURCE_DIR}/)
  if(LAYER_SOURCES)
    add_library(${name} STATIC ${LAYER_SOURCES} ${LAYER_HEADERS})
    target_include_directories(${name} PUBLIC ${visible})
    target_link_libraries(${name} PUBLIC ${LAYER_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${visible})
    target_link_libraries(${name} INTERFACE ${LAYER_LINKS})
  endif()
endfunction()
