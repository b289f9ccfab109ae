# zr90_embed_release(TARGET DIR): a static library TARGET that carries the
# release in folder DIR and defines zr90::CarriedImageSet() and
# zr90::CarriedReleaseFiles() for it.
#
# DIR holds config_block.bin (section 1), image_section.bin (section 3),
# app.bin, bootloader.bin and manifest.txt (app_version=, bootloader_version=);
# cmake/release_check.cmake states the rules and refuses a folder that breaks
# them. Section 0 is stored empty: an optional section0.bin is carried when it
# is there, otherwise section 0 has length 0. Section 2 never carries data. App
# and BootLoader transfer sizes are their file sizes.
#
# At build time images/fill_embedded_source.cmake fills two templates: each
# file's bytes into embedded_bytes.cpp.in, and the set with the files' sizes
# and SHA-256 into carried_release.cpp.in. Each is regenerated when its input
# changes. Generated names carry the target's name, so several releases can
# exist in one build (each program links exactly one of them). The release's
# version words and texts are left in the caller's scope as TARGET_APP_VERSION,
# TARGET_APP_VERSION_TEXT, TARGET_BOOTLOADER_VERSION and
# TARGET_BOOTLOADER_VERSION_TEXT.

include("${CMAKE_CURRENT_LIST_DIR}/../cmake/release_check.cmake")

set(ZR90_EMBED_DIR "${CMAKE_CURRENT_LIST_DIR}")
set(ZR90_EMBED_SCRIPT "${ZR90_EMBED_DIR}/fill_embedded_source.cmake")

function(zr90_embed_release TARGET DIR)
  get_filename_component(dir "${DIR}" ABSOLUTE)
  zr90_check_release("${dir}" release)
  string(MAKE_C_IDENTIFIER "zr90_embedded_${TARGET}" prefix)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_generated")
  file(MAKE_DIRECTORY "${out}")

  set(sources)
  foreach(name IN ITEMS section0 config_block image_section app bootloader)
    set(input "${dir}/${name}.bin")
    set(input_args "-DINPUT=${input}")
    set(depends "${input}")
    if(name STREQUAL "section0" AND NOT release_HAS_SECTION0)
      set(input_args)
      set(depends)
    endif()
    set(output "${out}/${name}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -DMODE=bytes "-DTEMPLATE=${ZR90_EMBED_DIR}/embedded_bytes.cpp.in"
              "-DOUTPUT=${output}" "-DSYMBOL=${prefix}_${name}" "-DNAME=${name}.bin" ${input_args}
              -P "${ZR90_EMBED_SCRIPT}"
      DEPENDS ${depends} "${ZR90_EMBED_DIR}/embedded_bytes.cpp.in" "${ZR90_EMBED_SCRIPT}"
      COMMENT "Embedding ${name}.bin into ${TARGET}"
      VERBATIM)
    list(APPEND sources "${output}")
  endforeach()

  set(set_source "${out}/carried_release.cpp")
  add_custom_command(
    OUTPUT "${set_source}"
    COMMAND "${CMAKE_COMMAND}" -DMODE=release "-DTEMPLATE=${ZR90_EMBED_DIR}/carried_release.cpp.in"
            "-DOUTPUT=${set_source}" "-DPREFIX=${prefix}" "-DDIR=${dir}"
            "-DAPP_VERSION=${release_APP_VERSION}" "-DBOOTLOADER_VERSION=${release_BOOTLOADER_VERSION}"
            -P "${ZR90_EMBED_SCRIPT}"
    DEPENDS ${release_FILES} "${ZR90_EMBED_DIR}/carried_release.cpp.in" "${ZR90_EMBED_SCRIPT}"
    COMMENT "Writing the image set of ${TARGET}"
    VERBATIM)

  add_library(${TARGET} STATIC ${sources} "${set_source}")
  target_link_libraries(${TARGET} PUBLIC zr90_images)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The images are single string literals far beyond the 65,536 characters
    # that ISO C++ asks a compiler to accept; g++ and clang take them.
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
  endif()
  foreach(name IN ITEMS APP_VERSION APP_VERSION_TEXT BOOTLOADER_VERSION BOOTLOADER_VERSION_TEXT)
    set(${TARGET}_${name} "${release_${name}}" PARENT_SCOPE)
  endforeach()
endfunction()
