# The Debian package: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr and
# JOYVANE_SHARE_DIR=/usr/share/joyvane-server (the "package" preset), so that the server finds
# the built-in gamepad where the package puts it.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "joyvane-server")
set(CPACK_PACKAGE_VENDOR "Joyvane Server developers")
set(CPACK_PACKAGE_CONTACT "${JOYVANE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Use a phone, tablet or DS2Key console as a gamepad for the desktop")
# Debian's limit: 80 columns, the leading space included.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Joyvane Server turns the taps of a touch-screen gamepad app, or the buttons\n"
    "of a DS2Key console, into key presses and pointer motion on the desktop (X11\n"
    "through XTest, Wayland through a virtual keyboard and mouse made with uinput),\n"
    "over the local network. It ships joyvane-client, a command-line client for\n"
    "testing.")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
# The share folder is an absolute path compiled into the server; DESTDIR carries it into the
# package as it is.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

if(NOT JOYVANE_SHARE_DIR STREQUAL "${CMAKE_INSTALL_PREFIX}/share/joyvane-server")
  message(STATUS "Packages of this build put Default.gamepad in ${JOYVANE_SHARE_DIR}; "
                 "configure the \"package\" preset for a package to install system-wide")
endif()

include(CPack)
