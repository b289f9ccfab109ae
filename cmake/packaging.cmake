# Installing and packaging. `cmake --install` puts zr90-upgrade in the usual
# places, on Linux with its manual page, the users' guide (as README.md), the
# run record's description and JSON Schema, the station's guide, the
# LICENSE, a Debian copyright file and changelog, and the simulated device
# zr90-sim in lib/zr90-upgrade/ (a stand-in for trying the tool, not a
# command for every user's PATH); CPack makes a Debian package and a .tar.gz
# on Linux and a .zip on Windows (the .exe, a short text for Windows users
# and the LICENSE). Package names carry the
# tool's version (the project's, here TOOL) and the versions of the release
# it carries, e.g.
#   zr90-upgrade_TOOL+sw3.4.bl1.4_amd64.deb
#   zr90-upgrade-TOOL-sw3.4-bl1.4-linux-x86_64.tar.gz
#   zr90-upgrade-TOOL-sw3.4-bl1.4-windows-x64.zip
# The version resource and manifest of the .exe: cmake/windows_resources.cmake.
# Included from the top CMakeLists after the targets zr90-upgrade and zr90-sim.

set(ZR90_CARRIED_SOFTWARE "${zr90_release_images_APP_VERSION_TEXT}")
set(ZR90_CARRIED_BOOTLOADER "${zr90_release_images_BOOTLOADER_VERSION_TEXT}")
include(${CMAKE_CURRENT_LIST_DIR}/windows_resources.cmake)
include(GNUInstallDirs)

set(ZR90_PACKAGE_MAINTAINER "ZR90 Upgrade Tool Maintainers <zr90-upgrade@example.invalid>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
# Debian's version: the carried release after a '+', so that a package for a
# new release of the same tool sorts after the one before. Without a Debian
# revision the package is native, so its changelog is changelog.gz.
set(ZR90_DEBIAN_VERSION "${PROJECT_VERSION}+sw${ZR90_CARRIED_SOFTWARE}.bl${ZR90_CARRIED_BOOTLOADER}")

# The manual page and the Debian documents, compressed as Debian wants them
# (gzip -9, no name or time stamp in the header: the same bytes every build).
function(zr90_gzipped_document source output)
  configure_file(${source} "${CMAKE_CURRENT_BINARY_DIR}/packaging/${output}" @ONLY)
  execute_process(COMMAND gzip -9nc "${CMAKE_CURRENT_BINARY_DIR}/packaging/${output}"
                  OUTPUT_FILE "${CMAKE_CURRENT_BINARY_DIR}/packaging/${output}.gz"
                  RESULT_VARIABLE zipped)
  if(NOT zipped EQUAL 0)
    message(FATAL_ERROR "gzip ${output}: ${zipped}")
  endif()
endfunction()

if(WIN32)
  # Everything side by side at the top of the .zip.
  # The text files with Windows line ends, so that Notepad of any Windows
  # shows their lines.
  install(TARGETS zr90-upgrade RUNTIME DESTINATION .)
  configure_file(packaging/README-Windows.txt.in "${CMAKE_CURRENT_BINARY_DIR}/packaging/README-Windows.txt"
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE "${CMAKE_CURRENT_BINARY_DIR}/packaging/LICENSE.txt" @ONLY NEWLINE_STYLE CRLF)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/README-Windows.txt"
                "${CMAKE_CURRENT_BINARY_DIR}/packaging/LICENSE.txt" DESTINATION .)
else()
  install(TARGETS zr90-upgrade RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS zr90-sim RUNTIME DESTINATION lib/zr90-upgrade)
  zr90_gzipped_document(packaging/zr90-upgrade.1.in zr90-upgrade.1)
  zr90_gzipped_document(packaging/debian/changelog.in changelog)
  configure_file(packaging/debian/copyright.in "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright" @ONLY)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/packaging/zr90-upgrade.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/user-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME README.md)
  # The references of whoever reads the records and runs a line: --report's
  # record with its JSON Schema, and --station.
  install(FILES docs/run-record.md docs/run-record.schema.json docs/station.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES LICENSE "${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright"
                "${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz"
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME zr90-upgrade)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Firmware upgrade tool for the ZR90 handheld (software ${ZR90_CARRIED_SOFTWARE}, BootLoader ${ZR90_CARRIED_BOOTLOADER})")
set(CPACK_PACKAGE_DESCRIPTION
    "Finds the ZR90 handheld on a serial port (USB), shows its versions beside\nthe ones this tool carries, asks Y or N, and upgrades its software to ${ZR90_CARRIED_SOFTWARE}\nand its BootLoader to ${ZR90_CARRIED_BOOTLOADER}. The texts are English or Traditional Chinese.\nA simulated ZR90 for trying the tool without a device is in\n/usr/lib/zr90-upgrade/zr90-sim.")
set(CPACK_PACKAGE_CONTACT "${ZR90_PACKAGE_MAINTAINER}")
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
  set(CPACK_DEBIAN_PACKAGE_VERSION "${ZR90_DEBIAN_VERSION}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
