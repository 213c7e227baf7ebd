# What a package installs: the program, its desktop entry, icon and metainfo,
# the help pages and the systemd user unit. `make package` (CPack) turns it
# into a Debian package.

include(GNUInstallDirs)

install(TARGETS brixmoor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES dist/${BRIXMOOR_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES dist/${BRIXMOOR_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ui/icons/brixmoor.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${BRIXMOOR_APP_ID}.svg)
install(DIRECTORY dist/help/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brixmoor/help)

# The user unit names the installed program; the prefix is known only when
# installing (CPack installs under its own prefix).
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/dist/brixmoor.service\" _unit)
  string(REGEX REPLACE \"^#[^\\n]*\\n(#[^\\n]*\\n)*\\n\" \"# Brixmoor without a window, as a systemd user service:\\n#   systemctl --user enable --now brixmoor\\n\\n\" _unit \"\${_unit}\")
  string(REPLACE \"@BRIXMOOR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/brixmoor\" _unit \"\${_unit}\")
  file(WRITE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/user/brixmoor.service\" \"\${_unit}\")
")

# The help pages beside a built program too (build/share/...), where the
# program looks for them as it does when installed.
file(COPY dist/help/ DESTINATION ${CMAKE_BINARY_DIR}/share/doc/brixmoor/help)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brixmoor)
set(CPACK_PACKAGE_VERSION ${BRIXMOOR_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR Veldhaven)
set(CPACK_PACKAGE_CONTACT "Veldhaven <support@veldhaven.net>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "anti-spam mail filter that lets only people through")
set(CPACK_PACKAGE_DESCRIPTION
    "Brixmoor stands between your mail program and your POP3 and SMTP servers. Mail from your\n\
friends goes on to your mail program; mail from unknown senders is held in a quarantine\n\
until the sender answers a challenge carrying a random key.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.veldhaven.net/brixmoor/")
# The libraries the program links are found by dpkg-shlibdeps; the plugins
# Qt loads at run time (SVG icons) and the desktop hand-offs are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins")
include(CPack)
