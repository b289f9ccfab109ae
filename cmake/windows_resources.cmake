# The Windows program's version resource and application manifest, filled from
# app/windows_resources.rc.in and app/windows_application.manifest.in and
# compiled by the MinGW resource compiler (windres) into zr90-upgrade.exe.
# The description names the release the program carries, as --version does.
# Included from cmake/packaging.cmake, which sets ZR90_CARRIED_SOFTWARE and
# ZR90_CARRIED_BOOTLOADER.

if(WIN32)
  enable_language(RC)
  set(ZR90_MANIFEST_FILE "${CMAKE_CURRENT_BINARY_DIR}/windows/zr90-upgrade.exe.manifest")
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/app/windows_application.manifest.in" "${ZR90_MANIFEST_FILE}" @ONLY)
  configure_file("${CMAKE_CURRENT_SOURCE_DIR}/app/windows_resources.rc.in"
                 "${CMAKE_CURRENT_BINARY_DIR}/windows/zr90-upgrade.rc" @ONLY)
  target_sources(zr90-upgrade PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/windows/zr90-upgrade.rc")
  # windres does not see that the manifest it embeds is an input.
  set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/windows/zr90-upgrade.rc" PROPERTIES
    OBJECT_DEPENDS "${ZR90_MANIFEST_FILE}")
endif()
