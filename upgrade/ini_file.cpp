// INI reader. Lines are read with a bounded length so that a huge or binary
// file costs bounded memory; an over-long line is cut, not trusted further.
// Only the first kMaxFileBytes of a file are read, so that an endless source
// (a link to /dev/zero) ends too.
#include "upgrade/ini_file.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

namespace zr90 {
namespace {

constexpr size_t kMaxLineLength = 4096;
constexpr size_t kMaxFileBytes = 64 * 1024;

// The file's first kMaxFileBytes, read one character at a time.
class BoundedReader {
 public:
  explicit BoundedReader(std::FILE* in) : in_(in) {}
  int Next() {
    if (left_ == 0) return EOF;
    --left_;
    return std::getc(in_);
  }

 private:
  std::FILE* in_;
  size_t left_ = kMaxFileBytes;
};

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
bool ReadBoundedLine(BoundedReader& in, std::string& line) {
  line.clear();
  bool any = false;
  for (int c = in.Next(); c != EOF; c = in.Next()) {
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

std::string_view WithoutSurroundingQuotes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// The digits of a hexadecimal value after "0x", "0X" or "$", or of a decimal
// one; empty when the text has no digits.
std::string_view DigitsAndBase(std::string_view text, uint32_t& base) {
  base = 16;
  if (text.starts_with("0x") || text.starts_with("0X")) return text.substr(2);
  if (text.starts_with('$')) return text.substr(1);
  base = 10;
  return text;
}

}  // namespace

std::optional<int32_t> ParseProfileInteger(std::string_view text) {
  text = WithoutSurroundingQuotes(Trim(text));
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  uint32_t base = 10;
  const std::string_view digits = DigitsAndBase(text, base);
  if (digits.empty()) return std::nullopt;
  // The magnitude may reach 2^31 only for a negative value.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  for (char c : digits) {
    const int digit = HexDigit(c);
    if (digit < 0 || static_cast<uint32_t>(digit) >= base) return std::nullopt;
    magnitude = magnitude * base + static_cast<uint32_t>(digit);
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
}

int32_t ReadIniInteger(const std::string& path, std::string_view section, std::string_view key,
                       int32_t defaultValue) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  return ReadIniInteger(in.get(), section, key, defaultValue);
}

int32_t ReadIniInteger(std::FILE* in, std::string_view section, std::string_view key, int32_t defaultValue) {
  if (in == nullptr) return defaultValue;
  BoundedReader reader(in);
  std::string line;
  bool inSection = false;
  while (ReadBoundedLine(reader, line)) {
    const std::string_view text = Trim(line);
    if (text.empty() || text.front() == ';') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      inSection = close != std::string_view::npos && SameName(Trim(text.substr(1, close - 1)), section);
      continue;
    }
    if (!inSection) continue;
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    if (SameName(Trim(text.substr(0, equals)), key)) {
      return ParseProfileInteger(text.substr(equals + 1)).value_or(defaultValue);
    }
  }
  return defaultValue;
}

}  // namespace zr90
