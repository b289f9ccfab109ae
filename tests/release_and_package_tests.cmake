# Releases checked at configure time: a small well-formed release is written
# into the build folder, with one broken copy of it per rule of
# cmake/release_check.cmake. Configuring the project with a broken copy must
# be refused, naming the file and the rule; the well-formed one is accepted.
# Then what --version says of the carried release and of the test release,
# and the Linux packages.

set(ZR90_RELEASE_CASES_DIR "${CMAKE_BINARY_DIR}/release-cases")

# Writes the small release into DIR: English, images of 1 to 2 blocks. The
# contents are text, as CMake cannot write a zero byte; only byte 9 of the
# configuration block means anything.
function(zr90_write_small_release dir)
  file(REMOVE_RECURSE "${dir}")
  string(ASCII 1 english)
  file(WRITE "${dir}/config_block.bin" "configblo${english}ck-of-27-bytes...")
  string(REPEAT "i" 512 image_section)
  string(REPEAT "a" 256 app)
  string(REPEAT "b" 256 bootloader)
  file(WRITE "${dir}/image_section.bin" "${image_section}")
  file(WRITE "${dir}/app.bin" "${app}")
  file(WRITE "${dir}/bootloader.bin" "${bootloader}")
  file(WRITE "${dir}/manifest.txt" "# a small release\napp_version=0x0304\n\nbootloader_version=260\n")
endfunction()

# zr90_release_case(NAME EXPECTED ACTION ARGS...): the small release broken by
# ACTION, and a test that configuring with it prints EXPECTED (a regular
# expression; empty: configuring succeeds). ACTION is one of
#   REMOVE FILE       the file is not there
#   SIZE FILE BYTES   the file has BYTES bytes
#   LANGUAGE VALUE    byte 9 of the configuration block is VALUE
#   MANIFEST TEXT     manifest.txt holds TEXT
#   NONE              the release as written
function(zr90_release_case name expected action)
  set(dir "${ZR90_RELEASE_CASES_DIR}/${name}")
  zr90_write_small_release("${dir}")
  if(action STREQUAL "REMOVE")
    file(REMOVE "${dir}/${ARGV3}")
  elseif(action STREQUAL "SIZE")
    string(REPEAT "x" ${ARGV4} bytes)
    file(WRITE "${dir}/${ARGV3}" "${bytes}")
  elseif(action STREQUAL "LANGUAGE")
    string(ASCII ${ARGV3} language)
    file(WRITE "${dir}/config_block.bin" "configblo${language}ck-of-27-bytes...")
  elseif(action STREQUAL "MANIFEST")
    file(WRITE "${dir}/manifest.txt" "${ARGV3}")
  endif()
  set(test configure.release_${name})
  add_test(NAME ${test}
           COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/release-case-builds/${name}
                   -DZR90_RELEASE_DIR=${dir} -DZR90_BUILD_TESTS=OFF)
  if(expected)
    set_tests_properties(${test} PROPERTIES PASS_REGULAR_EXPRESSION "Release refused: [^\n]*${expected}")
  endif()
endfunction()

set(in_block "must be a positive multiple of 256 bytes")
foreach(file IN ITEMS config_block.bin image_section.bin app.bin bootloader.bin manifest.txt)
  string(REPLACE "." "_" name "${file}")
  zr90_release_case(missing_${name} "/${file}\n +missing; a release folder holds" REMOVE ${file})
endforeach()
zr90_release_case(image_section_not_in_blocks "/image_section.bin\n +300 bytes; the ImageSection length ${in_block}"
                  SIZE image_section.bin 300)
zr90_release_case(app_empty "/app.bin\n +0 bytes; the App transfer size ${in_block}" SIZE app.bin 0)
zr90_release_case(bootloader_not_in_blocks "/bootloader.bin\n +255 bytes; the BootLoader transfer size ${in_block}"
                  SIZE bootloader.bin 255)
zr90_release_case(config_block_short
                  "/config_block.bin\n +9 bytes; the configuration block needs at least 10 to hold its language byte"
                  SIZE config_block.bin 9)
zr90_release_case(language_byte_3 "/config_block.bin\n +language byte \\(offset 9\\) is 0x03; it must be 1"
                  LANGUAGE 3)
set(manifest_line "/manifest.txt\n +line 2 '[^']*': each line is app_version=WORD or bootloader_version=WORD")
zr90_release_case(manifest_without_app_version "/manifest.txt\n +app_version= is missing"
                  MANIFEST "bootloader_version=0x0104\n")
zr90_release_case(manifest_version_with_a_point "${manifest_line}"
                  MANIFEST "bootloader_version=0x0104\napp_version=3.4\n")
zr90_release_case(manifest_version_with_a_leading_zero "${manifest_line}"
                  MANIFEST "bootloader_version=0x0104\napp_version=0304\n")
zr90_release_case(manifest_misspelt_key "${manifest_line}"
                  MANIFEST "bootloader_version=0x0104\napp_versoin=0x0304\n")
zr90_release_case(manifest_version_beyond_32_bits "/manifest.txt\n +line 2: app_version=0x100000000 does not fit 32 bits"
                  MANIFEST "bootloader_version=0x0104\napp_version=0x100000000\n")
zr90_release_case(manifest_version_twice "/manifest.txt\n +line 3: app_version= given twice"
                  MANIFEST "bootloader_version=0x0104\napp_version=0x0304\napp_version=0x0305\n")
zr90_release_case(small_release_accepted "" NONE)

if(NOT CMAKE_CROSSCOMPILING)
  set(check_version ${CMAKE_CURRENT_LIST_DIR}/packaging/check_version_output.sh)
  add_test(NAME version.names_the_carried_release
           COMMAND bash ${check_version} ${PROJECT_VERSION} ${ZR90_RELEASE_DIR} $<TARGET_FILE:zr90-upgrade>)
  add_test(NAME version.names_the_test_release
           COMMAND bash ${check_version} ${PROJECT_VERSION} ${ZR90_TEST_RELEASE_DIR}
                   $<TARGET_FILE:zr90-upgrade-testrelease>)
endif()

# The hardening flags of cmake/hardening.cmake, read back from the programs.
set(zr90_fortified "$<AND:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<NOT:$<BOOL:${ZR90_SANITIZE}>>>")
if(WIN32)
  set(zr90_fortified 0)
endif()
add_test(NAME hardening.programs
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/packaging/check_hardening.sh
                 "$<IF:${zr90_fortified},--fortify,--no-fortify>" $<TARGET_FILE:zr90-upgrade>)
set_tests_properties(hardening.programs PROPERTIES TIMEOUT 60)

# The Linux packages: made by CPack from this build and checked
# (tests/packaging/check_linux_packages.sh). Needs dpkg-shlibdeps, man and
# lintian (scripts/setup.sh --packages).
if(NOT WIN32)
  add_test(NAME packages.linux_deb_and_tar
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/packaging/check_linux_packages.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(packages.linux_deb_and_tar PROPERTIES LABELS packages TIMEOUT 300)
endif()
