# Reproducible builds: one commit gives byte-identical programs, whatever the
# folders it is built in and whenever it is built.
#   - Paths: the source folder is recorded as "." and the build folder as
#     "build" in debug information, __FILE__ and assertion texts. GCC tries the
#     last map first, so a build folder inside the source folder still maps to
#     "build".
#   - Static libraries: ar and ranlib in deterministic mode (no time stamps,
#     owners or modes), whatever the toolchain's default.
#   - Windows: the linker writes no time stamp into the PE header; the
#     resource compiler writes none.
# The compiler and linker add no date of their own (no __DATE__ in the code;
# an ELF build id is a hash of the contents). scripts/check_reproducible.sh
# checks the result. Included from the top CMakeLists before any target.

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
endif()
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
