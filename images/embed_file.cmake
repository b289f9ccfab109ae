# Build-time generator behind zr90_embed_release (images/embed.cmake), run as
#   cmake -DMODE=data -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> [-DCHECK=blocks|config] -P embed_file.cmake
#   cmake -DMODE=set  -DMANIFEST=<manifest.txt> -DOUTPUT=<cpp> -DPREFIX=<name> [-DSECTION0=ON] -P embed_file.cmake
# Only CMake itself runs here, so a cross-build needs no host tool.
#
# MODE=data writes `extern const unsigned char SYMBOL[]` as one string literal
# made of \xHH escapes (every byte escaped, so the next character after an
# escape is always a backslash or a quote and no escape runs on). g++ reads a
# string literal of 1.4 MB in well under a second, where a brace list of the
# same bytes takes several. The array has one byte more than the file: the
# literal's terminating zero, which is not part of the data.
#
# MODE=set writes release_set.cpp with zr90::CarriedImageSet() over the data
# symbols PREFIX_section0 (when SECTION0), PREFIX_config_block,
# PREFIX_image_section, PREFIX_app and PREFIX_bootloader, and the two version
# words of the manifest as constants.

cmake_minimum_required(VERSION 3.20)

if(MODE STREQUAL "data")
  file(SIZE "${INPUT}" size)
  if(CHECK STREQUAL "blocks")
    math(EXPR rest "${size} % 256")
    if(size EQUAL 0 OR NOT rest EQUAL 0)
      message(FATAL_ERROR "${INPUT}: ${size} bytes; an image must be a positive multiple of 256 bytes")
    endif()
  elseif(CHECK STREQUAL "config")
    if(size LESS 10)
      message(FATAL_ERROR "${INPUT}: ${size} bytes; the configuration block needs at least 10 (the language byte is byte 9)")
    endif()
  endif()

  file(READ "${INPUT}" hex HEX)
  # 64 bytes (128 hex digits) to a source line.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  string(REPEAT "...." 64 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\"\n    \"" escaped "${escaped}")
  math(EXPR stored "${size} + 1")
  get_filename_component(input_name "${INPUT}" NAME)
  file(WRITE "${OUTPUT}"
"// Generated from ${input_name} by images/embed_file.cmake; do not edit.
#include <cstdint>

extern const unsigned char ${SYMBOL}[${stored}];
extern const std::int32_t ${SYMBOL}_length;

const unsigned char ${SYMBOL}[${stored}] =
    \"${escaped}\";
const std::int32_t ${SYMBOL}_length = ${size};
")

elseif(MODE STREQUAL "set")
  file(STRINGS "${MANIFEST}" lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
      continue()
    endif()
    if(NOT line MATCHES "^[ \t]*([a-z_]+)[ \t]*=[ \t]*([0-9A-Fa-fx]+)[ \t]*$")
      message(FATAL_ERROR "${MANIFEST}: cannot read the line '${line}'")
    endif()
    set(key "${CMAKE_MATCH_1}")
    math(EXPR value "${CMAKE_MATCH_2}" OUTPUT_FORMAT HEXADECIMAL)
    set(manifest_${key} "${value}")
  endforeach()
  foreach(key app_version bootloader_version)
    if(NOT DEFINED manifest_${key})
      message(FATAL_ERROR "${MANIFEST}: '${key}=' is missing")
    endif()
  endforeach()

  set(externs "")
  foreach(name section0 config_block image_section app bootloader)
    string(APPEND externs
      "extern const unsigned char ${PREFIX}_${name}[];\nextern const std::int32_t ${PREFIX}_${name}_length;\n")
  endforeach()
  if(SECTION0)
    set(section0_data "std::span<const uint8_t>(${PREFIX}_section0, static_cast<size_t>(${PREFIX}_section0_length))")
  else()
    set(section0_data "std::span<const uint8_t>()")
  endif()

  file(WRITE "${OUTPUT}"
"// Generated from ${MANIFEST} by images/embed_file.cmake; do not edit.
// The image set this program carries.
#include <cstddef>
#include <cstdint>
#include <span>

#include \"images/image_set.h\"

${externs}
namespace zr90 {
namespace {

std::span<const uint8_t> Bytes(const unsigned char* data, std::int32_t length) {
  return {data, static_cast<size_t>(length)};
}

SpiSection Section(int index, std::span<const uint8_t> data) {
  SpiSection section;
  section.data = data;
  section.length = static_cast<int32_t>(data.size());
  section.flashAddress = kSectionFlashAddress[static_cast<size_t>(index)];
  section.transferMode = kSectionTransferMode[static_cast<size_t>(index)];
  return section;
}

ImageSet MakeSet() {
  ImageSet set;
  set.sections[0] = Section(0, ${section0_data});
  set.sections[1] = Section(1, Bytes(${PREFIX}_config_block, ${PREFIX}_config_block_length));
  set.sections[2] = Section(2, {});
  set.sections[3] = Section(3, Bytes(${PREFIX}_image_section, ${PREFIX}_image_section_length));
  set.app.data = Bytes(${PREFIX}_app, ${PREFIX}_app_length);
  set.app.transferSize = ${PREFIX}_app_length;
  set.app.version = ${manifest_app_version};
  set.bootLoader.data = Bytes(${PREFIX}_bootloader, ${PREFIX}_bootloader_length);
  set.bootLoader.transferSize = ${PREFIX}_bootloader_length;
  set.bootLoader.version = ${manifest_bootloader_version};
  return set;
}

}  // namespace

const ImageSet& CarriedImageSet() {
  static const ImageSet set = MakeSet();
  return set;
}

}  // namespace zr90
")
else()
  message(FATAL_ERROR "embed_file.cmake: MODE must be data or set")
endif()
