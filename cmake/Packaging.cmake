# The Debian package, built with `cpack -G DEB` from a configured and built
# tree (scripts/package.sh does all of it). Included by Install.cmake after
# every install rule.

set(VADREL_PACKAGE_MAINTAINER "Vadrel developers <vadrel@localhost>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vadrel)
set(CPACK_PACKAGE_VENDOR "Telvor")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Picture download and control for the Vadrel recorder")
set(CPACK_PACKAGE_CONTACT "${VADREL_PACKAGE_MAINTAINER}")
# Files go exactly where the programs were configured to look for them (the
# catalogs' directory is compiled in): the package's prefix is the build's.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME vadrel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VADREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The synopsis line is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"The desktop program of the Vadrel picture and video recorder: find and
connect to a device over USB, list its files, download them (video clips
are repaired on the way), preview pictures, erase or delete files, edit the
device's recording parameters and name, load and save configuration files,
set the device clock and let the device record. vadrel-cli does the same
from a terminal or a script.
A real device is reached through the open libftdi1 library (libftdi1-2),
or through the chip maker's D2XX library where that is installed by hand.")
# The library dependencies come from the binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The USB libraries are loaded at run time, so shlibdeps cannot see them.
# libftdi1 is the distribution's: depend on it, so that installing the package
# is all a real device needs. The D2XX library is not packaged by the
# distribution; nothing to depend on there.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libftdi1-2")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
