// Included ahead of platform/serial_port_posix.cpp in the program that tests
// it against a scripted system (see fake_system.h): the system and library
// headers that file uses come first, then each system call it makes on the
// port is sent to the fake by a macro. Calls on paths (stat, the group
// database) and on plain structures (cfsetispeed) stay the real ones.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zr90::posix_fake {

int Open(const char* path, int flags);
int Close(int fd);
int Isatty(int fd);
int Flock(int fd, int operation);
int Ioctl(int fd, unsigned long request);
int Ioctl(int fd, unsigned long request, int* argument);
int Tcgetattr(int fd, termios* settings);
int Tcsetattr(int fd, int when, const termios* settings);
int Tcflush(int fd, int queues);
ssize_t Read(int fd, void* buffer, size_t count);
ssize_t Write(int fd, const void* buffer, size_t count);
int Poll(pollfd* fds, nfds_t count, int timeoutMs);
int ClockGettime(clockid_t clock, timespec* now);

}  // namespace zr90::posix_fake

#undef open
#undef close
#undef isatty
#undef flock
#undef ioctl
#undef tcgetattr
#undef tcsetattr
#undef tcflush
#undef read
#undef write
#undef poll
#undef clock_gettime
#define open(...) ::zr90::posix_fake::Open(__VA_ARGS__)
#define close(...) ::zr90::posix_fake::Close(__VA_ARGS__)
#define isatty(...) ::zr90::posix_fake::Isatty(__VA_ARGS__)
#define flock(...) ::zr90::posix_fake::Flock(__VA_ARGS__)
#define ioctl(...) ::zr90::posix_fake::Ioctl(__VA_ARGS__)
#define tcgetattr(...) ::zr90::posix_fake::Tcgetattr(__VA_ARGS__)
#define tcsetattr(...) ::zr90::posix_fake::Tcsetattr(__VA_ARGS__)
#define tcflush(...) ::zr90::posix_fake::Tcflush(__VA_ARGS__)
#define read(...) ::zr90::posix_fake::Read(__VA_ARGS__)
#define write(...) ::zr90::posix_fake::Write(__VA_ARGS__)
#define poll(...) ::zr90::posix_fake::Poll(__VA_ARGS__)
#define clock_gettime(...) ::zr90::posix_fake::ClockGettime(__VA_ARGS__)
