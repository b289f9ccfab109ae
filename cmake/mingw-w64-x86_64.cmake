# Cross-build for 64-bit Windows with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix-threads variant of the compiler is taken when present (its
# libstdc++ has std::thread and friends); the programs are linked statically,
# so they need no MinGW runtime DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZR90_MINGW_PREFIX x86_64-w64-mingw32)
find_program(ZR90_MINGW_CXX NAMES ${ZR90_MINGW_PREFIX}-g++-posix ${ZR90_MINGW_PREFIX}-g++ REQUIRED)
find_program(ZR90_MINGW_CC NAMES ${ZR90_MINGW_PREFIX}-gcc-posix ${ZR90_MINGW_PREFIX}-gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${ZR90_MINGW_CXX})
set(CMAKE_C_COMPILER ${ZR90_MINGW_CC})
set(CMAKE_RC_COMPILER ${ZR90_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZR90_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
