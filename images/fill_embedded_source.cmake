# Build-time step behind zr90_embed_release (images/embed_release.cmake): fills
# a source template from the release's files. Only CMake itself runs here, so
# a cross-build needs no host tool.
#
#   cmake -DMODE=bytes -DTEMPLATE=embedded_bytes.cpp.in -DOUTPUT=<cpp>
#         -DSYMBOL=<name> -DNAME=<file name> [-DINPUT=<file>] -P fill_embedded_source.cmake
#     The bytes of INPUT as a data array; no INPUT gives an empty one.
#   cmake -DMODE=release -DTEMPLATE=carried_release.cpp.in -DOUTPUT=<cpp>
#         -DPREFIX=<name> -DDIR=<release folder> -DAPP_VERSION=<word>
#         -DBOOTLOADER_VERSION=<word> -P fill_embedded_source.cmake
#     The image set over the data arrays PREFIX_<file>, with each file's size
#     and SHA-256 for --version.
#
# The release was checked when the build was configured (cmake/release_check.cmake),
# and every change to it configures again. Nothing that depends on the build
# folder or the time goes into the output.

cmake_minimum_required(VERSION 3.20)

function(fill_template)
  file(READ "${TEMPLATE}" template)
  string(CONFIGURE "${template}" filled @ONLY)
  file(WRITE "${OUTPUT}" "${filled}")
endfunction()

if(MODE STREQUAL "bytes")
  set(SIZE 0)
  set(hex "")
  if(INPUT)
    file(SIZE "${INPUT}" SIZE)
    file(READ "${INPUT}" hex HEX)
    set(INPUT_NAME "${NAME}")
  else()
    set(INPUT_NAME "${NAME} (not in this release: no bytes)")
  endif()
  # 64 bytes (128 hex digits) to a source line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" ESCAPED_BYTES "${hex}")
  string(REPEAT "...." 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" ESCAPED_BYTES "${ESCAPED_BYTES}")
  math(EXPR STORED_SIZE "${SIZE} + 1")
  fill_template()

elseif(MODE STREQUAL "release")
  foreach(name IN ITEMS section0 config_block image_section app bootloader)
    string(TOUPPER "${name}" key)
    set(file "${DIR}/${name}.bin")
    if(EXISTS "${file}")
      set(${key}_PRESENT true)
      file(SIZE "${file}" ${key}_SIZE)
      file(SHA256 "${file}" ${key}_SHA256)
    else()
      set(${key}_PRESENT false)
      set(${key}_SIZE 0)
      set(${key}_SHA256 "")
    endif()
  endforeach()
  fill_template()

else()
  message(FATAL_ERROR "fill_embedded_source.cmake: MODE must be bytes or release")
endif()
