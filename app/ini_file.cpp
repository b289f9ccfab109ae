// INI reader. Lines are read with a bounded length so that a huge or binary
// file costs bounded memory; an over-long line is cut, not trusted further.
#include "app/ini_file.h"

#include <cctype>
#include <cstdio>
#include <memory>

namespace zr90 {
namespace {

constexpr size_t kMaxLineLength = 4096;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Reads one line of at most kMaxLineLength characters; the rest of a longer
// line is skipped. Returns false at the end of the file.
bool ReadBoundedLine(std::FILE* in, std::string& line) {
  line.clear();
  bool any = false;
  // An empty line still sets any, so it returns true, and a last line without '\n' is returned
  // too. A '\r' before the '\n' stays in the line and is removed later by Trim.
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxLineLength) line.push_back(static_cast<char>(c));
  }
  return any;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t ParseProfileInteger(std::string_view text) {
  // For example "0x1F" gives 31. " -5 " reads 5, then 0 - 5 wraps to 0xFFFFFFFB, which gives -5 as
  // int32_t. "0x" alone is too short for the hexadecimal branch, so it reads "0" and stops at 'x'.
  // Values beyond 32 bits wrap modulo 2^32.
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint32_t value = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (char c : text.substr(2)) {
      const int digit = HexDigit(c);
      if (digit < 0) break;
      value = value * 16U + static_cast<uint32_t>(digit);
    }
  } else {
    for (char c : text) {
      if (c < '0' || c > '9') break;
      value = value * 10U + static_cast<uint32_t>(c - '0');
    }
  }
  if (negative) value = 0U - value;
  return static_cast<int32_t>(value);
}

int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t defaultValue) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  return ReadIniInteger(in.get(), section, key, defaultValue);
}

// The first matching key in a matching section is returned at once. A section can be closed and
// opened again, and only the first match counts either way.
int32_t ReadIniInteger(std::FILE* in, std::string_view section, std::string_view key, int32_t defaultValue) {
  if (in == nullptr) return defaultValue;
  std::string line;
  bool inSection = false;
  while (ReadBoundedLine(in, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      // A '[' line without ']' also ends the current section. "[ Engineering ]" is trimmed to
      // "Engineering" before it is compared.
      inSection = close != std::string_view::npos && SameName(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (SameName(Trim(text.substr(0, equals)), key)) return ParseProfileInteger(text.substr(equals + 1));
  }
  return defaultValue;
}

}  // namespace zr90
