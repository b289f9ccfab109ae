# zr90_embed_release(TARGET DIR): a static library TARGET that carries the
# release in folder DIR and defines zr90::CarriedImageSet() for it.
#
# DIR holds config_block.bin (section 1), image_section.bin (section 3),
# app.bin, bootloader.bin and manifest.txt (app_version=, bootloader_version=).
# Section 0 is stored empty: an optional section0.bin is carried when it is
# there at configure time, otherwise section 0 has length 0. Section 2 never
# carries data. App and BootLoader transfer sizes are their file sizes.
#
# Every file becomes a generated .cpp at build time (cmake -P, no other tool),
# regenerated when the file changes; the build stops when an image is not a
# positive multiple of 256 bytes or the configuration block is under 10 bytes.
# Generated names carry the target's name, so several releases can exist in
# one build (each program links exactly one of them).

set(ZR90_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(zr90_embed_release TARGET DIR)
  get_filename_component(dir "${DIR}" ABSOLUTE)
  string(MAKE_C_IDENTIFIER "zr90_embedded_${TARGET}" prefix)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${TARGET}_generated")
  file(MAKE_DIRECTORY "${out}")

  set(names config_block image_section app bootloader)
  set(check_config_block config)
  set(check_image_section blocks)
  set(check_app blocks)
  set(check_bootloader blocks)
  set(has_section0 OFF)
  if(EXISTS "${dir}/section0.bin")
    list(PREPEND names section0)
    set(has_section0 ON)
  endif()
  # A section0.bin that appears or vanishes needs a new configure.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${dir}")

  set(sources)
  foreach(name IN LISTS names)
    set(input "${dir}/${name}.bin")
    if(NOT EXISTS "${input}")
      message(FATAL_ERROR "zr90_embed_release(${TARGET}): ${input} is missing")
    endif()
    set(output "${out}/${name}.cpp")
    add_custom_command(
      OUTPUT "${output}"
      COMMAND "${CMAKE_COMMAND}" -DMODE=data "-DINPUT=${input}" "-DOUTPUT=${output}"
              "-DSYMBOL=${prefix}_${name}" "-DCHECK=${check_${name}}" -P "${ZR90_EMBED_SCRIPT}"
      DEPENDS "${input}" "${ZR90_EMBED_SCRIPT}"
      COMMENT "Embedding ${name}.bin into ${TARGET}"
      VERBATIM)
    list(APPEND sources "${output}")
  endforeach()

  if(NOT EXISTS "${dir}/manifest.txt")
    message(FATAL_ERROR "zr90_embed_release(${TARGET}): ${dir}/manifest.txt is missing")
  endif()
  set(set_source "${out}/release_set.cpp")
  add_custom_command(
    OUTPUT "${set_source}"
    COMMAND "${CMAKE_COMMAND}" -DMODE=set "-DMANIFEST=${dir}/manifest.txt" "-DOUTPUT=${set_source}"
            "-DPREFIX=${prefix}" "-DSECTION0=${has_section0}" -P "${ZR90_EMBED_SCRIPT}"
    DEPENDS "${dir}/manifest.txt" "${ZR90_EMBED_SCRIPT}"
    COMMENT "Writing the image set of ${TARGET}"
    VERBATIM)

  add_library(${TARGET} STATIC ${sources} "${set_source}")
  target_link_libraries(${TARGET} PUBLIC zr90_images)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    # The images are single string literals far beyond the 65,536 characters
    # that ISO C++ asks a compiler to accept; g++ and clang take them.
    set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS "-Wno-overlength-strings")
  endif()
endfunction()
