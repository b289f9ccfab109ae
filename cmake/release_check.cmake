# zr90_check_release(DIR PREFIX): refuses, at configure time, a release folder
# that the upgrade could not send as the device needs it, with a message that
# names the file and the rule. On success it sets, in the caller's scope:
#   PREFIX_APP_VERSION, PREFIX_BOOTLOADER_VERSION   version words, e.g. 0x0304
#   PREFIX_APP_VERSION_TEXT, ..._BOOTLOADER_...     shown form, e.g. 3.4
#   PREFIX_HAS_SECTION0                             ON when section0.bin is there
#   PREFIX_FILES                                    the release's files, for
#                                                   the build to depend on
#
# The rules:
#   - config_block.bin, image_section.bin, app.bin, bootloader.bin and
#     manifest.txt are all there (section0.bin is optional; section 0 is
#     otherwise sent empty);
#   - image_section.bin, app.bin and bootloader.bin are positive multiples of
#     256 bytes: the phases send whole 256-byte blocks, and the BootLoader
#     phase runs until its position equals the size exactly;
#   - config_block.bin holds its language byte (offset 9), and that byte is
#     1 (English) or 2 (Traditional Chinese);
#   - manifest.txt gives app_version= and bootloader_version= once each, as a
#     decimal number or 0x and hex digits that fits 32 bits, and nothing else
#     (a leading zero is refused: other readers take 0304 as octal).
# Every file is a configure dependency, so an edited release is checked again
# before the next build.

set(ZR90_RELEASE_FILES config_block.bin image_section.bin app.bin bootloader.bin manifest.txt)
set(ZR90_LANGUAGE_BYTE_OFFSET 9)

# Each line starts with a space so that CMake prints it as it is, without
# breaking a long path or rule over lines.
function(zr90_release_fail file rule)
  message(FATAL_ERROR " Release refused: ${file}\n ${rule}")
endfunction()

function(zr90_check_block_multiple file what)
  file(SIZE "${file}" size)
  math(EXPR rest "${size} % 256")
  if(size EQUAL 0 OR NOT rest EQUAL 0)
    zr90_release_fail("${file}" "${size} bytes; the ${what} must be a positive multiple of 256 bytes")
  endif()
endfunction()

function(zr90_check_config_block file)
  file(SIZE "${file}" size)
  math(EXPR needed "${ZR90_LANGUAGE_BYTE_OFFSET} + 1")
  if(size LESS needed)
    zr90_release_fail("${file}" "${size} bytes; the configuration block needs at least ${needed} to hold its language byte (offset ${ZR90_LANGUAGE_BYTE_OFFSET})")
  endif()
  file(READ "${file}" language OFFSET ${ZR90_LANGUAGE_BYTE_OFFSET} LIMIT 1 HEX)
  if(NOT language STREQUAL "01" AND NOT language STREQUAL "02")
    zr90_release_fail("${file}" "language byte (offset ${ZR90_LANGUAGE_BYTE_OFFSET}) is 0x${language}; it must be 1 (English) or 2 (Traditional Chinese)")
  endif()
endfunction()

# Sets PREFIX_APP_VERSION and PREFIX_BOOTLOADER_VERSION (0x-hex words) and
# their _TEXT forms (major.minor) from the manifest.
function(zr90_read_manifest file prefix)
  set(rule "each line is app_version=WORD or bootloader_version=WORD, WORD a decimal number or 0x and hex digits, at most 32 bits, no leading zero")
  # One list entry per line; a ';' would split a line, and is no part of a
  # well-formed one anyway.
  file(READ "${file}" content)
  string(REPLACE ";" "," content "${content}")
  string(REPLACE "\r" "" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*(#.*)?$")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*(app_version|bootloader_version)[ \t]*=[ \t]*(0[xX][0-9A-Fa-f]+|[1-9][0-9]*|0)[ \t]*$")
      zr90_release_fail("${file}" "line ${number} '${line}': ${rule}")
    endif()
    set(key "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(DEFINED word_${key})
      zr90_release_fail("${file}" "line ${number}: ${key}= given twice")
    endif()
    set(too_long OFF)
    # Checked by digit count first: CMake's arithmetic is signed 64-bit.
    if(value MATCHES "^0[xX]0*([0-9A-Fa-f]*)$")
      set(digits "${CMAKE_MATCH_1}")
      string(LENGTH "${digits}" length)
      if(length GREATER 8)
        set(too_long ON)
      endif()
      set(value_expr "0x0${digits}")
    else()
      string(LENGTH "${value}" length)
      if(length GREATER 10 OR (length EQUAL 10 AND value STRGREATER "4294967295"))
        set(too_long ON)
      endif()
      set(value_expr "${value}")
    endif()
    if(too_long)
      zr90_release_fail("${file}" "line ${number}: ${key}=${value} does not fit 32 bits")
    endif()
    math(EXPR word "${value_expr}" OUTPUT_FORMAT HEXADECIMAL)
    set(word_${key} "${word}")
  endforeach()
  foreach(key IN ITEMS app_version bootloader_version)
    if(NOT DEFINED word_${key})
      zr90_release_fail("${file}" "${key}= is missing; the manifest gives app_version= and bootloader_version=")
    endif()
    string(TOUPPER "${key}" name)
    math(EXPR major "(${word_${key}} >> 8) & 0xFFFFFF")
    math(EXPR minor "${word_${key}} & 0xFF")
    set(${prefix}_${name} "${word_${key}}" PARENT_SCOPE)
    set(${prefix}_${name}_TEXT "${major}.${minor}" PARENT_SCOPE)
  endforeach()
endfunction()

function(zr90_check_release DIR PREFIX)
  get_filename_component(dir "${DIR}" ABSOLUTE)
  string(REPLACE ";" ", " all "${ZR90_RELEASE_FILES}")
  if(NOT IS_DIRECTORY "${dir}")
    zr90_release_fail("${dir}" "no such folder; a release folder holds ${all}")
  endif()
  set(files)
  foreach(name IN LISTS ZR90_RELEASE_FILES)
    if(NOT EXISTS "${dir}/${name}")
      zr90_release_fail("${dir}/${name}" "missing; a release folder holds ${all}")
    endif()
    list(APPEND files "${dir}/${name}")
  endforeach()
  set(has_section0 OFF)
  if(EXISTS "${dir}/section0.bin")
    set(has_section0 ON)
    list(APPEND files "${dir}/section0.bin")
  endif()

  zr90_check_config_block("${dir}/config_block.bin")
  zr90_check_block_multiple("${dir}/image_section.bin" "ImageSection length")
  zr90_check_block_multiple("${dir}/app.bin" "App transfer size")
  zr90_check_block_multiple("${dir}/bootloader.bin" "BootLoader transfer size")
  zr90_read_manifest("${dir}/manifest.txt" manifest)

  # The folder itself too: a section0.bin that appears or vanishes.
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files} "${dir}")
  foreach(name IN ITEMS APP_VERSION APP_VERSION_TEXT BOOTLOADER_VERSION BOOTLOADER_VERSION_TEXT)
    set(${PREFIX}_${name} "${manifest_${name}}" PARENT_SCOPE)
  endforeach()
  set(${PREFIX}_HAS_SECTION0 ${has_section0} PARENT_SCOPE)
  set(${PREFIX}_FILES ${files} PARENT_SCOPE)
endfunction()
