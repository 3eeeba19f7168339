# Install rules: what `cmake --install` and the Debian package put on a
# machine so that the program behaves like any other desktop program.
#
#   bin/vadrel, bin/vadrel-cli               the programs
#   share/locale/<lang>/LC_MESSAGES/vadrel.mo the message catalogs
#   share/icons/hicolor/<n>x<n>/apps/vadrel.png and scalable/apps/vadrel.svg
#   share/applications/vadrel.desktop        the menu entry
#   share/man/man1/vadrel-cli.1.gz           the command-line tool's manual
#   lib/udev/rules.d/60-vadrel.rules         device access for the logged-in user
#
# With VADREL_INSTALL_SIMULATOR the simulated device goes into a private
# directory that is never on the loader's default path, so it can never stand
# in for the chip maker's library by accident; bin/vadrel-demo starts the
# window program against it.
#
# Include this file at the end of the top-level CMakeLists.txt, after every
# add_subdirectory(): it refers to the targets and to the catalog variables
# that the folders define.

include_guard(GLOBAL)
include(GNUInstallDirs)

option(VADREL_INSTALL_SIMULATOR
  "Install the simulated device (private directory) and the vadrel-demo launcher" OFF)
set(VADREL_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING
  "Where the udev rule goes, relative to the prefix (udev reads /usr/lib/udev/rules.d and /etc/udev/rules.d)")

set(_pkg_src ${PROJECT_SOURCE_DIR}/packaging)
set(_pkg_bin ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_pkg_bin})

# --- Programs ------------------------------------------------------------------

foreach(program vadrel vadrel-cli)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

# The installed program looks for its catalogs in the installed locale
# directory as well. The absolute directory is right for the package and for
# an install into the configured prefix; the path relative to the program's
# own directory stays right when the tree is installed elsewhere
# (`cmake --install --prefix`) or moved.
if(TARGET vadrel_app)
  file(RELATIVE_PATH _locale_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LOCALEDIR})
  target_compile_definitions(vadrel_app PRIVATE
    VADREL_LOCALEDIR="${CMAKE_INSTALL_FULL_LOCALEDIR}"
    VADREL_LOCALEDIR_FROM_BINDIR="${_locale_from_bin}")
endif()

# --- Message catalogs ------------------------------------------------------------

# resources/ builds <VADREL_CATALOG_DIR>/<lang>/vadrel.mo for every
# resources/po/<lang>.po and names the languages in VADREL_CATALOG_LANGUAGES.
if(DEFINED VADREL_CATALOG_DIR)
  set(_catalog_dir ${VADREL_CATALOG_DIR})
else()
  set(_catalog_dir ${CMAKE_BINARY_DIR}/locale)
endif()
if(DEFINED VADREL_CATALOG_LANGUAGES)
  set(_catalog_languages ${VADREL_CATALOG_LANGUAGES})
else()
  file(GLOB _po_for_install CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/po/*.po)
  set(_catalog_languages "")
  foreach(po IN LISTS _po_for_install)
    get_filename_component(lang ${po} NAME_WE)
    list(APPEND _catalog_languages ${lang})
  endforeach()
endif()
foreach(lang IN LISTS _catalog_languages)
  install(FILES ${_catalog_dir}/${lang}/vadrel.mo
          DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()

# --- Icons -------------------------------------------------------------------------

# The scalable icon is drawn after the window icon (resources/vadrel_icon.xpm)
# and rasterised for the fixed sizes of the icon theme with rsvg-convert, the
# renderer the desktop's own icon themes use. The fixed sizes are needed only
# by an install (and so by the package), so the install renders them: building
# the program and its tests needs no icon renderer. Each install renders into
# a folder of its own, so installs that run at the same time (the install
# tests) never read each other's half-written files.
set(VADREL_ICON_SIZES 16 32 48 64 128 256)
set(_icon_svg ${_pkg_src}/vadrel.svg)
find_program(VADREL_RSVG_CONVERT NAMES rsvg-convert)
if(VADREL_RSVG_CONVERT)
  install(CODE "
    string(RANDOM LENGTH 12 _vadrel_icons_id)
    set(_vadrel_icons \"${_pkg_bin}/icons-\${_vadrel_icons_id}\")
    foreach(size ${VADREL_ICON_SIZES})
      file(MAKE_DIRECTORY \"\${_vadrel_icons}/\${size}\")
      execute_process(COMMAND \"${VADREL_RSVG_CONVERT}\" -w \${size} -h \${size} -f png
                              -o \"\${_vadrel_icons}/\${size}/vadrel.png\" \"${_icon_svg}\"
                      RESULT_VARIABLE _vadrel_rendered)
      if(NOT _vadrel_rendered EQUAL 0)
        message(FATAL_ERROR \"rsvg-convert could not render the \${size}x\${size} icon\")
      endif()
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/\${size}x\${size}/apps\"
           TYPE FILE FILES \"\${_vadrel_icons}/\${size}/vadrel.png\")
    endforeach()
    file(REMOVE_RECURSE \"\${_vadrel_icons}\")")
else()
  message(WARNING "rsvg-convert (librsvg2-bin) was not found: only the scalable icon is installed")
endif()
install(FILES ${_icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# --- Menu entry, manual, udev rule ---------------------------------------------------

install(FILES ${_pkg_src}/vadrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# Manuals are installed compressed, as the distribution expects; -n keeps the
# time stamp out so the package is reproducible.
find_program(VADREL_GZIP NAMES gzip REQUIRED)
set(_man_gz ${_pkg_bin}/vadrel-cli.1.gz)
add_custom_command(OUTPUT ${_man_gz}
  COMMAND ${VADREL_GZIP} -9 -n -c ${_pkg_src}/vadrel-cli.1 > ${_man_gz}
  DEPENDS ${_pkg_src}/vadrel-cli.1
  COMMENT "Compressing the vadrel-cli manual")
install(FILES ${_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${_pkg_src}/60-vadrel.rules DESTINATION ${VADREL_UDEV_RULES_DIR})

add_custom_target(vadrel_install_files ALL DEPENDS ${_man_gz})

# --- Simulated device for demonstrations ---------------------------------------------

# The rules always exist in the component "simulator"; they belong to the
# normal install only when the option asks for it. `cmake --install <build>
# --component simulator` installs them on request.
set(VADREL_SIMULATOR_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/vadrel/simulator)
if(VADREL_INSTALL_SIMULATOR)
  set(_sim_exclude "")
else()
  set(_sim_exclude EXCLUDE_FROM_ALL)
endif()
if(TARGET ftd2xx)
  install(TARGETS ftd2xx
          LIBRARY DESTINATION ${VADREL_SIMULATOR_INSTALL_DIR}
          COMPONENT simulator ${_sim_exclude})
  # The launcher finds the simulator relative to its own directory, so the
  # installed tree works from any prefix.
  file(RELATIVE_PATH VADREL_SIMULATOR_FROM_BINDIR
       ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/vadrel/simulator)
  configure_file(${_pkg_src}/vadrel-demo.in ${_pkg_bin}/vadrel-demo @ONLY)
  install(PROGRAMS ${_pkg_bin}/vadrel-demo DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT simulator ${_sim_exclude})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Packaging.cmake)
