# vadrel_layer_check(<library> <allowed dependencies...>)
#
# Links the whole static <library> into a throw-away shared object with
# --no-undefined against only the allowed dependencies. A layer that reaches
# for anything else (the GUI part of the toolkit, say) fails to link here,
# whether or not a program happens to use the offending code.
set(_layer_check_src ${CMAKE_BINARY_DIR}/layer_check_empty.cpp)
if(NOT EXISTS ${_layer_check_src})
  file(WRITE ${_layer_check_src} "// layer check\n")
endif()
function(vadrel_layer_check lib)
  if(WIN32)
    return()  # the same sources are checked by the Linux build
  endif()
  add_library(layer_check_${lib} SHARED ${_layer_check_src})
  target_link_libraries(layer_check_${lib} PRIVATE
    -Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive ${ARGN})
  add_dependencies(layer_check_${lib} ${lib})
  target_link_options(layer_check_${lib} PRIVATE -Wl,--no-undefined)
  set_target_properties(layer_check_${lib} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer_check)
endfunction()
