# A Debian package of the installed tree: `cpack -G DEB` in the build folder (or the `package`
# target) writes kelto_<version>_<arch>.deb. Runtime library dependencies come from
# dpkg-shlibdeps; the packages Kelto needs at run time without linking them are listed here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelto)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kelto")
set(CPACK_PACKAGE_CONTACT "Kelto developers <developers@kelto.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dictation into any application")
# The synopsis above is the description's first line; these lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Kelto transcribes what you say and pastes it where the text cursor is, in
any application. Press its shortcut, or bind any key of your desktop to
kelto --toggle, speak, and the words appear, cleaned of fillers and
stutters. Recognition runs on this computer: offline Whisper models or the
PocketSphinx recogniser.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelto.org")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The X11 platform plugin and the recogniser's English model; a session bus starts Kelto on demand.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, pocketsphinx-en-us")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dbus-user-session | dbus-x11")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
