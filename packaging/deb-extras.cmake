# Run by cpack while it stages the Debian package (file(INSTALL) adds the
# staging DESTDIR), and by no other install.
file(INSTALL "${CMAKE_CURRENT_LIST_DIR}/lintian-overrides"
    DESTINATION "${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides"
    RENAME ahoj)
