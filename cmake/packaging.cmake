# Installing and packaging. `cmake --install` puts zr90-upgrade (and, on Linux,
# zr90-sim with the README and the LICENSE) in the usual places; CPack makes a
# Debian package and a .tar.gz on Linux and a .zip on Windows (the .exe, a
# short text for Windows users and the LICENSE). Package names carry the
# tool's version and the versions of the release it carries, e.g.
#   zr90-upgrade_1.7+sw3.4.bl1.4_amd64.deb
#   zr90-upgrade-1.7-sw3.4-bl1.4-linux-x86_64.tar.gz
#   zr90-upgrade-1.7-sw3.4-bl1.4-windows-x64.zip
# The version resource and manifest of the .exe: cmake/windows_resources.cmake.
# Included from the top CMakeLists after the targets zr90-upgrade and zr90-sim.

set(ZR90_CARRIED_SOFTWARE "${zr90_release_images_APP_VERSION_TEXT}")
set(ZR90_CARRIED_BOOTLOADER "${zr90_release_images_BOOTLOADER_VERSION_TEXT}")
include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
include(GNUInstallDirs)

if(WIN32)
  # Everything side by side at the top of the .zip.
  install(TARGETS zr90-upgrade RUNTIME DESTINATION .)
  configure_file(packaging/README-Windows.txt.in "${CMAKE_CURRENT_BINARY_DIR}/packaging/README-Windows.txt" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/README-Windows.txt" DESTINATION .)
  install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS zr90-upgrade zr90-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME zr90-upgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware upgrade tool for the ZR90 handheld (software ${ZR90_CARRIED_SOFTWARE}, BootLoader ${ZR90_CARRIED_BOOTLOADER})")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the ZR90 on a serial port, shows its versions beside the ones this tool carries, and upgrades its software to ${ZR90_CARRIED_SOFTWARE} and its BootLoader to ${ZR90_CARRIED_BOOTLOADER}. zr90-sim plays the device on a pseudo-terminal.")
set(CPACK_PACKAGE_CONTACT "zr90-upgrade maintainers <zr90-upgrade@example.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_CURRENT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(zr90_package_stem "zr90-upgrade-${PROJECT_VERSION}-sw${ZR90_CARRIED_SOFTWARE}-bl${ZR90_CARRIED_BOOTLOADER}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "${zr90_package_stem}-windows-x64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}" zr90_system)
  set(CPACK_PACKAGE_FILE_NAME "${zr90_package_stem}-${zr90_system}")
  # Debian's version: the carried release after a '+', so that a package for a
  # new release of the same tool sorts after the one before.
  set(CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}+sw${ZR90_CARRIED_SOFTWARE}.bl${ZR90_CARRIED_BOOTLOADER}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
