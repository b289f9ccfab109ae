// Parsing of the textual fault names into DeviceFaults.
#include "sim/fault_spec.h"

#include <array>
#include <charconv>
#include <vector>

namespace zr90::sim {

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool ParsePhase(std::string_view text, size_t& phase) {
  if (text == "spi") phase = 1;
  else if (text == "app") phase = 2;
  else if (text == "boot") phase = 3;
  else return false;
  return true;
}

bool ParseByte(std::string_view text, uint8_t& byte) {
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(text, bytes) || bytes.size() != 1) return false;
  byte = bytes[0];
  return true;
}

bool ParseSmall(std::string_view text, uint64_t limit, uint64_t& value) {
  return ParseNumber(text, value) && value <= limit;
}

bool ParseAttempts(std::string_view text, std::set<uint32_t>& attempts) {
  for (std::string_view part : Split(text, ',')) {
    uint64_t a = 0;
    if (!ParseSmall(part, UINT32_MAX, a) || a == 0) return false;
    attempts.insert(static_cast<uint32_t>(a));
  }
  return true;
}

bool SetByte(std::string_view arg, std::optional<uint8_t>& target) {
  uint8_t byte = 0;
  if (!ParseByte(arg, byte)) return false;
  target = byte;
  return true;
}

bool SetEcho(std::string_view arg, std::optional<int>& target) {
  uint8_t byte = 0;
  if (!ParseByte(arg, byte)) return false;
  target = byte;
  return true;
}

bool SetMissing(std::string_view arg, std::optional<int>& target) {
  target = kMissing;
  return arg.empty();
}

bool SetSmall(std::string_view arg, uint64_t limit, std::optional<size_t>& target) {
  uint64_t n = 0;
  if (!ParseSmall(arg, limit, n)) return false;
  target = n;
  return true;
}

bool SetCount(std::string_view arg, std::optional<uint64_t>& target) {
  uint64_t n = 0;
  if (!ParseNumber(arg, n)) return false;
  target = n;
  return true;
}

}  // namespace


bool ParseNumber(std::string_view text, uint64_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    uint8_t b = 0;
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    bytes.push_back(b);
  }
  return true;
}

bool ParseVersion(std::string_view text, Version& version) {
  const std::vector<std::string_view> parts = Split(text, '.');
  uint64_t major = 0;
  uint64_t minor = 0;
  if (parts.size() != 2 || !ParseSmall(parts[0], 0xFFFFFF, major) || !ParseSmall(parts[1], 0xFF, minor)) {
    return false;
  }
  version = {static_cast<uint32_t>(major), static_cast<uint8_t>(minor)};
  return true;
}

namespace {

bool NoArgument(std::string_view arg) { return arg.empty(); }

// Each row parses its own argument and sets its fault; false on a bad one.
constexpr std::array<FaultOption, 25> kFaultOptions{{
    {"hello", "HEX", "answer the probe with these bytes (e.g. 55AA98)",
     [](std::string_view arg, DeviceFaults& f) {
       std::vector<uint8_t> bytes;
       if (!ParseHexBytes(arg, bytes) || bytes.empty()) return false;
       f.helloReply = bytes;
       return true;
     }},
    {"hello-missing", "", "never answer the probe",
     [](std::string_view arg, DeviceFaults& f) {
       f.helloReply = std::vector<uint8_t>{};
       return NoArgument(arg);
     }},
    {"echo-refuse", "", "refuse the echo check (BYTE_REFUSE)",
     [](std::string_view arg, DeviceFaults& f) { return f.refuseEchoCheck = NoArgument(arg); }},
    {"challenge-status", "HEX", "status after the challenge in place of AA",
     [](std::string_view arg, DeviceFaults& f) { return SetByte(arg, f.challengeStatus); }},
    {"response-echo-wrong", "I", "echo response byte I (0..9) wrongly",
     [](std::string_view arg, DeviceFaults& f) { return SetSmall(arg, 9, f.responseEchoWrongAt); }},
    {"response-echo-missing", "I", "withhold the echo of response byte I",
     [](std::string_view arg, DeviceFaults& f) { return SetSmall(arg, 9, f.responseEchoMissingAt); }},
    {"final-status", "HEX", "final authentication status (EE refuses)",
     [](std::string_view arg, DeviceFaults& f) { return SetByte(arg, f.finalStatus); }},
    {"spi-erase-echo", "HEX", "answer the SPI erase with this byte",
     [](std::string_view arg, DeviceFaults& f) { return SetEcho(arg, f.spiEraseEcho); }},
    {"spi-erase-missing", "", "never answer the SPI erase",
     [](std::string_view arg, DeviceFaults& f) { return SetMissing(arg, f.spiEraseEcho); }},
    {"boot-erase-echo", "HEX", "answer the BootLoader erase with this byte",
     [](std::string_view arg, DeviceFaults& f) { return SetEcho(arg, f.bootEraseEcho); }},
    {"boot-erase-missing", "", "never answer the BootLoader erase",
     [](std::string_view arg, DeviceFaults& f) { return SetMissing(arg, f.bootEraseEcho); }},
    {"section-start-echo", "S:HEX", "echo SECTION_START of section S (0..3) as HEX",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       uint64_t n = 0;
       uint8_t byte = 0;
       if (args.size() != 2 || !ParseSmall(args[0], 3, n) || !ParseByte(args[1], byte)) return false;
       f.sectionStartEcho[n] = byte;
       return true;
     }},
    {"section-start-missing", "S", "withhold the SECTION_START echo of section S",
     [](std::string_view arg, DeviceFaults& f) {
       uint64_t n = 0;
       if (!ParseSmall(arg, 3, n)) return false;
       f.sectionStartEcho[n] = kMissing;
       return true;
     }},
    {"sections-end-echo", "HEX", "echo SECTIONS_END as HEX",
     [](std::string_view arg, DeviceFaults& f) { return SetEcho(arg, f.sectionsEndEcho); }},
    {"sections-end-missing", "", "withhold the SECTIONS_END echo",
     [](std::string_view arg, DeviceFaults& f) { return SetMissing(arg, f.sectionsEndEcho); }},
    {"wrong-sum", "PHASE:A[,A..]",
     "wrong block sum on these attempts (PHASE spi|app|boot,\n"
     "attempts count from 1 over the phase, resends included)",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       return args.size() == 2 && ParsePhase(args[0], phase) && ParseAttempts(args[1], f.wrongSumAttempts[phase]);
     }},
    {"sum-addend", "PHASE:N",
     "what a wrong sum adds to the true one (default 1;\n"
     "256 spoils only the high byte)",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       uint64_t n = 0;
       if (args.size() != 2 || !ParsePhase(args[0], phase) || !ParseSmall(args[1], 0xFFFF, n) || n == 0) {
         return false;
       }
       f.wrongSumAddend[phase] = static_cast<uint32_t>(n);
       return true;
     }},
    {"missing-sum", "PHASE:A:W", "withhold sum byte W (1 or 2) on attempt A",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       uint64_t attempt = 0;
       uint64_t which = 0;
       if (args.size() != 3 || !ParsePhase(args[0], phase) || !ParseSmall(args[1], UINT32_MAX, attempt) ||
           attempt == 0 || !ParseSmall(args[2], 2, which) || which == 0) {
         return false;
       }
       f.missingSumByte[phase] = MissingSumByte{static_cast<uint32_t>(attempt), static_cast<int>(which)};
       return true;
     }},
    {"missing-confirm", "PHASE:A[,A..]", "withhold the block confirmation (spi, boot)",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       return args.size() == 2 && ParsePhase(args[0], phase) && phase != 2 &&
              ParseAttempts(args[1], f.missingConfirmationAttempts[phase]);
     }},
    {"app-header-echo", "I", "echo App header byte I (0..4) wrongly",
     [](std::string_view arg, DeviceFaults& f) {
       uint64_t n = 0;
       if (!ParseSmall(arg, 4, n)) return false;
       f.appHeaderEchoWrong[n] = true;
       return true;
     }},
    {"app-status", "A:HEX", "App status byte HEX after attempt A is accepted",
     [](std::string_view arg, DeviceFaults& f) {
       const std::vector<std::string_view> args = Split(arg, ':');
       uint64_t attempt = 0;
       uint8_t byte = 0;
       if (args.size() != 2 || !ParseSmall(args[0], UINT32_MAX, attempt) || attempt == 0 ||
           !ParseByte(args[1], byte)) {
         return false;
       }
       f.appStatus = std::pair<uint32_t, uint8_t>{static_cast<uint32_t>(attempt), byte};
       return true;
     }},
    {"boot-sum-wrong", "", "closing BootLoader sum off by one",
     [](std::string_view arg, DeviceFaults& f) { return f.wrongBootSum = NoArgument(arg); }},
    {"silent-after-rx", "N", "no answer at all once N bytes came in",
     [](std::string_view arg, DeviceFaults& f) { return SetCount(arg, f.silentAfterRx); }},
    {"silent-after-tx", "N", "no answer at all once N bytes went out",
     [](std::string_view arg, DeviceFaults& f) { return SetCount(arg, f.silentAfterTx); }},
    {"gone-after", "N", "vanish (pulled cable) after N bytes came in",
     [](std::string_view arg, DeviceFaults& f) { return SetCount(arg, f.goneAfterRx); }},
}};

}  // namespace

std::span<const FaultOption> FaultOptions() { return kFaultOptions; }

std::string FaultSpecHelp() {
  constexpr size_t kHelpColumn = 24;  // after the two-space indent
  // Appended piece by piece: GCC 12 at -O3 takes the temporaries of
  // `"=" + std::string(...)` for overlapping copies (-Wrestrict).
  std::string help;
  for (const FaultOption& option : kFaultOptions) {
    help.append("  ");
    const size_t spelledFrom = help.size();
    help.append(option.name);
    if (!option.argument.empty()) help.append("=").append(option.argument);
    const size_t spelled = help.size() - spelledFrom;
    help.append(spelled < kHelpColumn ? kHelpColumn - spelled : 2, ' ');
    for (const char c : option.help) {
      if (c == '\n') {
        help.append("\n").append(2 + kHelpColumn, ' ');
      } else {
        help.push_back(c);
      }
    }
    help.push_back('\n');
  }
  return help;
}

bool ApplyFaultSpec(std::string_view spec, DeviceConfig& config, std::string& error) {
  const size_t eq = spec.find('=');
  const std::string_view name = spec.substr(0, eq);
  const std::string_view arg = eq == std::string_view::npos ? std::string_view{} : spec.substr(eq + 1);
  for (const FaultOption& option : kFaultOptions) {
    if (option.name != name) continue;
    if (option.apply(arg, config.faults)) return true;
    error = "bad argument in fault '" + std::string(spec) + "'";
    return false;
  }
  error = "unknown fault '" + std::string(name) + "'";
  return false;
}

}  // namespace zr90::sim
