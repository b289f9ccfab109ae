// A stand-in for <io.h>: a C library stream's system handle, served by the
// scripted system in fake_system.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

int _fileno(std::FILE* file);
intptr_t _get_osfhandle(int fd);
