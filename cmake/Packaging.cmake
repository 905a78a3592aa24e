# The Debian package: cpack -G DEB in a build configured with CMAKE_INSTALL_PREFIX=/usr and
# JOYVANE_SHARE_DIR=/usr/share/joyvane-server (the "package" preset), so that the server finds
# the built-in gamepad where the package puts it.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "joyvane-server")
set(CPACK_PACKAGE_VENDOR "Joyvane")
set(CPACK_PACKAGE_CONTACT "Joyvane developers <joyvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Use a phone, tablet or DS2Key console as a gamepad for an X11 desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Joyvane Server turns the taps of a touch-screen gamepad app, or the buttons of a\nDS2Key console, into key presses and pointer motion on the X11 desktop, over\nthe local network. It ships joyvane-client, a command-line client for testing.")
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
