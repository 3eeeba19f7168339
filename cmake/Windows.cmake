# The Windows build (MinGW-w64, cross-compiled by scripts/windows.sh).
#
# Every program is linked statically: it needs no DLL besides the system's
# and the chip maker's FTD2XX.dll, which it loads at run time. Each program
# carries a version resource (its "FileVersion" is what the About box
# shows), the window icon "VadrelIcon" and a manifest.
#
#   vadrel_windows_resources(<target> <file name> <description> [TOOLKIT])
#       gives <target> those resources; TOOLKIT adds the toolkit's own (a
#       program that links wxWidgets). Does nothing on other platforms.
if(NOT WIN32)
  function(vadrel_windows_resources)
  endfunction()
  return()
endif()

add_link_options(-static)
# The C99 printf family (sizes with %zu, 64-bit integers with %lld) of the
# MinGW runtime rather than the system's older one.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)

# The system's headers ahead of ours wherever the toolkit is used (it brings
# them in from some of its headers), their renaming macros undone.
foreach(_wx wx_base wx_gui)
  target_compile_options(${_wx} INTERFACE
    "SHELL:-include ${PROJECT_SOURCE_DIR}/platform/WindowsToolkitFirst.h")
endforeach()

find_program(VADREL_CONVERT convert REQUIRED)
set(VADREL_ICON_FILE ${CMAKE_BINARY_DIR}/resources/vadrel.ico)
add_custom_command(OUTPUT ${VADREL_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
  COMMAND ${VADREL_CONVERT} ${PROJECT_SOURCE_DIR}/resources/vadrel_icon.xpm ${VADREL_ICON_FILE}
  DEPENDS ${PROJECT_SOURCE_DIR}/resources/vadrel_icon.xpm
  COMMENT "Making the Windows icon"
  VERBATIM)
add_custom_target(vadrel_icon_file DEPENDS ${VADREL_ICON_FILE})

function(vadrel_windows_resources target name description)
  set(VADREL_RC_NAME ${name})
  set(VADREL_RC_DESCRIPTION ${description})
  set(VADREL_RC_TOOLKIT "")
  if("TOOLKIT" IN_LIST ARGN)
    # The manifest is ours; the toolkit brings its cursors and bitmaps.
    set(VADREL_RC_TOOLKIT "#define wxUSE_NO_MANIFEST 1\n#include \"wx/msw/wx.rc\"")
  endif()
  set(VADREL_MANIFEST_FILE ${PROJECT_SOURCE_DIR}/resources/vadrel.manifest)
  set(rc ${CMAKE_BINARY_DIR}/resources/${name}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/resources/vadrel.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES
    OBJECT_DEPENDS "${VADREL_ICON_FILE};${VADREL_MANIFEST_FILE}")
  add_dependencies(${target} vadrel_icon_file)
endfunction()
