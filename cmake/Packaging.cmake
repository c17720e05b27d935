# The Debian package: `cpack -G DEB` in a build folder (make package). Library
# dependencies come from dpkg-shlibdeps; the rest are listed here.
set(CPACK_PACKAGE_NAME akstarter)
set(CPACK_PACKAGE_VENDOR "The AkStarter developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "start Arkivo backups under another user account")
set(CPACK_PACKAGE_DESCRIPTION
  "AkStarter keeps named groups of Arkivo backup tasks, each with the user\n"
  "account it runs under, and starts them one after the other or in parallel:\n"
  "from its window, a desktop launcher or a systemd timer. An unattended run\n"
  "writes a run log, mails it when a backup failed, and can then log off,\n"
  "shut down, restart or suspend the computer.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT ${AK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installs with DESTDIR, so that the install step sees the real prefix /usr (the PAM
# file's place is decided from it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${AK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PAM's common-* files, and the platform plugin without which no window opens.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libpam-runtime, qt6-qpa-plugins")
# Timers, logind and the bus for scheduled tasks and end actions; xdg-open for the help;
# pkexec for the administrator's menu entry; logrotate for root's run log.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd, dbus, xdg-utils, pkexec, logrotate")
file(WRITE ${PROJECT_BINARY_DIR}/debian-control/conffiles
  "/etc/pam.d/akstarter\n/etc/pam.d/akstarter-noauth\n/etc/logrotate.d/akstarter\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian-control/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
include(CPack)
