# Read by cpack once per generator: the lintian override belongs in the Debian
# package only, not in the archive or a plain install.
if(CPACK_GENERATOR STREQUAL "DEB")
    set(CPACK_INSTALL_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/deb-extras.cmake")
endif()
