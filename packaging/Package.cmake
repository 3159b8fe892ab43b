# The Debian package, built with `cpack -G DEB` in the build directory. It installs under /usr
# and its postinst grants the program cap_net_bind_service.
include(GNUInstallDirs)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mailnook)
set(CPACK_PACKAGE_VENDOR "Quillmoor Ltd")
set(CPACK_PACKAGE_CONTACT "Quillmoor Ltd <support@quillmoor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop mail gateway with an SMTP receiver and a POP3 server")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Mailnook sits in the desktop's notification area and runs two services over
one folder of files: an SMTP receiver that stores every message it accepts as
a file named after its recipient, and a POP3 server on which a mail client
logs in, fetches and deletes its messages. Nothing is relayed anywhere.
.
A log window shows the traffic of both services, and the tray icon shows
whether mail waits. The POP3 passwords are set with mailnook-passwd.")

# The install step must see the final prefix (/usr), not the staging directory, because the
# desktop entries are written with the paths the files will have on the user's machine.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap, for the postinst; the libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin")

set(MAILNOOK_PACKAGED_PROGRAM /usr/${CMAKE_INSTALL_BINDIR}/mailnook)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/postinst.in
               ${CMAKE_BINARY_DIR}/packaging/debian/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
