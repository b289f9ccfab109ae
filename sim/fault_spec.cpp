// Parsing of the textual fault names into DeviceFaults.
#include "sim/fault_spec.h"

#include <array>
#include <charconv>
#include <vector>

namespace zr90::sim {

namespace {

// Always yields at least one part: an empty text gives one empty part and a trailing separator
// gives an empty last part. For example, "spi:2,3" split at ':' gives "spi" and "2,3", and "a::b"
// gives "a", "", "b". The parts view the caller's text, so that text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Phases are numbered 1 to 3, so the per-phase slots filled below never use index 0. On an unknown
// name the function returns false and leaves phase untouched.
bool ParsePhase(std::string_view text, size_t& phase) {
  if (text == "spi") phase = 1;
  else if (text == "app") phase = 2;
  else if (text == "boot") phase = 3;
  else return false;
  return true;
}

// Needs exactly two hex digits. "AA" gives 0xAA; "A", "0xAA" and "AAB" are all rejected, because
// ParseHexBytes wants whole digit pairs.
bool ParseByte(std::string_view text, uint8_t& byte) {
  std::vector<uint8_t> bytes;
  if (!ParseHexBytes(text, bytes) || bytes.size() != 1) return false;
  byte = bytes[0];
  return true;
}

// The limit is inclusive. With limit 9, "9" passes and "10" fails. value may already hold the
// parsed number when the result is false.
bool ParseSmall(std::string_view text, uint64_t limit, uint64_t& value) {
  return ParseNumber(text, value) && value <= limit;
}

// Attempts count from 1, so a 0 is rejected. Repeats collapse in the set, and a second spec for
// the same phase adds to the attempts already there. "2,3" inserts 2 and 3. An empty list or a
// trailing comma fails on its empty part, though parts before the failing one have already been
// inserted.
bool ParseAttempts(std::string_view text, std::set<uint32_t>& attempts) {
  for (std::string_view part : Split(text, ',')) {
    uint64_t a = 0;
    if (!ParseSmall(part, UINT32_MAX, a) || a == 0) return false;
    attempts.insert(static_cast<uint32_t>(a));
  }
  return true;
}

// target stays as it was when the byte does not parse.
bool SetByte(std::string_view arg, std::optional<uint8_t>& target) {
  uint8_t byte = 0;
  if (!ParseByte(arg, byte)) return false;
  target = byte;
  return true;
}

// The slot is an optional int rather than a byte, so that it can also hold the kMissing value that
// SetMissing stores.
bool SetEcho(std::string_view arg, std::optional<int>& target) {
  uint8_t byte = 0;
  if (!ParseByte(arg, byte)) return false;
  target = byte;
  return true;
}

// kMissing is stored before the argument is checked. A spec such as "spi-erase-missing=1"
// therefore still marks the slot, and the false result makes the caller report the spec as bad.
bool SetMissing(std::string_view arg, std::optional<int>& target) {
  target = kMissing;
  return arg.empty();
}

// The limit is inclusive and also bounds the later uses as an index, for example 0..9 for a
// response byte.
bool SetSmall(std::string_view arg, uint64_t limit, std::optional<size_t>& target) {
  uint64_t n = 0;
  if (!ParseSmall(arg, limit, n)) return false;
  target = n;
  return true;
}

// Takes any 64-bit count, 0 included, in decimal or with 0x.
bool SetCount(std::string_view arg, std::optional<uint64_t>& target) {
  uint64_t n = 0;
  if (!ParseNumber(arg, n)) return false;
  target = n;
  return true;
}

}  // namespace


// The 0x prefix is stripped only when at least one digit follows it. "0x1F" gives 31. "0x" alone
// stays base 10 and fails at the 'x'. The whole text must be consumed and must fit in 64 bits, so
// "12ms" and numbers past UINT64_MAX fail.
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

// An odd length returns before bytes is cleared, so bytes keeps its old content. A bad pair midway
// leaves the pairs parsed so far. Either case of hex digit is accepted: "55aa98" gives 55 AA 98.
// An empty text succeeds with no bytes, so callers check the count themselves.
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

// Exactly one dot is allowed. "3.3" gives major 3 and minor 3, while "3" and "1.2.3" fail. The
// limits match the 24-bit major and 8-bit minor, and either number may be written with 0x. version
// changes only on success.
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

// Switch-like faults accept only a bare name or "NAME=" with nothing after it.
bool NoArgument(std::string_view arg) { return arg.empty(); }

// Each row parses its own argument and sets its fault; false on a bad one.
constexpr std::array<FaultOption, 26> kFaultOptions{{
    {"hello", "HEX", "answer the probe with these bytes (e.g. 55AA98)",
     [](std::string_view arg, DeviceFaults& f) {
       // The reply may be any number of bytes, for example three for "55AA98". An empty list is
       // rejected here because the empty reply is how hello-missing is stored.
       std::vector<uint8_t> bytes;
       if (!ParseHexBytes(arg, bytes) || bytes.empty()) return false;
       f.helloReply = bytes;
       return true;
     }},
    {"hello-missing", "", "never answer the probe",
     [](std::string_view arg, DeviceFaults& f) {
       // Like SetMissing, this stores the empty reply before it checks that no argument came.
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
       // "2:AB" makes section 2 echo 0xAB. The limit 3 keeps the index within 0..3.
       const std::vector<std::string_view> args = Split(arg, ':');
       uint64_t n = 0;
       uint8_t byte = 0;
       if (args.size() != 2 || !ParseSmall(args[0], 3, n) || !ParseByte(args[1], byte)) return false;
       f.sectionStartEcho[static_cast<size_t>(n)] = byte;
       return true;
     }},
    {"section-start-missing", "S", "withhold the SECTION_START echo of section S",
     [](std::string_view arg, DeviceFaults& f) {
       // Shares the slot with section-start-echo, so whichever spec for a section comes later
       // wins.
       uint64_t n = 0;
       if (!ParseSmall(arg, 3, n)) return false;
       f.sectionStartEcho[static_cast<size_t>(n)] = kMissing;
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
       // "spi:2,3" adds attempts 2 and 3 to phase 1. Repeating the fault for the same phase
       // accumulates attempts.
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       return args.size() == 2 && ParsePhase(args[0], phase) && ParseAttempts(args[1], f.wrongSumAttempts[phase]);
     }},
    {"sum-addend", "PHASE:N",
     "what a wrong sum adds to the true one (default 1;\n"
     "256 spoils only the high byte)",
     [](std::string_view arg, DeviceFaults& f) {
       // N runs from 1 to 0xFFFF. Zero is refused because adding it would leave the sum true. A
       // later spec for the same phase replaces the addend.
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
       // "boot:4:2" withholds the second sum byte on attempt 4 of phase 3. Each phase holds one
       // such entry, so a later spec replaces an earlier one.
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
    {"sum-delay", "PHASE:MS", "answer each block's sum MS ms late",
     [](std::string_view arg, DeviceFaults& f) {
       // The milliseconds are stored as microseconds. The UINT64_MAX / 1000 cap keeps ms * 1000
       // from wrapping.
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       uint64_t ms = 0;
       if (args.size() != 2 || !ParsePhase(args[0], phase) || !ParseNumber(args[1], ms) || ms > UINT64_MAX / 1000) {
         return false;
       }
       f.sumDelayUs[phase] = ms * 1000;
       return true;
     }},
    {"missing-confirm", "PHASE:A[,A..]", "withhold the block confirmation (spi, boot)",
     [](std::string_view arg, DeviceFaults& f) {
       // The App phase (2) is refused before any attempts are inserted, since confirmations belong
       // only to the SPI and BootLoader phases.
       const std::vector<std::string_view> args = Split(arg, ':');
       size_t phase = 0;
       return args.size() == 2 && ParsePhase(args[0], phase) && phase != 2 &&
              ParseAttempts(args[1], f.missingConfirmationAttempts[phase]);
     }},
    {"app-header-echo", "I", "echo App header byte I (0..4) wrongly",
     [](std::string_view arg, DeviceFaults& f) {
       // Each index from 0 to 4 sets its own flag, so several header bytes can be spoiled by
       // repeating the fault.
       uint64_t n = 0;
       if (!ParseSmall(arg, 4, n)) return false;
       f.appHeaderEchoWrong[static_cast<size_t>(n)] = true;
       return true;
     }},
    {"app-status", "A:HEX", "App status byte HEX after attempt A is accepted",
     [](std::string_view arg, DeviceFaults& f) {
       // "3:EE" sends 0xEE as the App status once attempt 3 is accepted. Only one pair is kept, so
       // the last spec wins.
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

// The version is written only when the whole "M.m" parses.
bool SetVersion(std::string_view arg, Version& version) { return ParseVersion(arg, version); }

// Demands an exact byte count: size 4 needs eight hex digits. On false, bytes may hold a partial
// or odd-length leftover.
bool SetHexWord(std::string_view arg, size_t size, std::vector<uint8_t>& bytes) {
  return ParseHexBytes(arg, bytes) && bytes.size() == size;
}

// The value is converted to microseconds: "2000" gives 2'000'000. The same overflow cap as
// sum-delay applies.
bool SetMilliseconds(std::string_view arg, uint64_t& us) {
  uint64_t ms = 0;
  if (!ParseNumber(arg, ms) || ms > UINT64_MAX / 1000) return false;
  us = ms * 1000;
  return true;
}

// Upper bound for --baud, inclusive. No lower bound is set here.
constexpr uint64_t kHighestBaud = 10'000'000;

// The device's identity and behaviour, one row per option of zr90-sim (and
// of the page's simulated ZR90); --fault reads the table above.
constexpr std::array<DeviceOption, 19> kDeviceOptions{{
    {"--serial", "HEX", "serial number (default 0012ABCD)",
     [](std::string_view arg, DeviceConfig& d) {
       // The digits are read most significant byte first: "0012ABCD" gives 0x0012ABCD.
       std::vector<uint8_t> b;
       if (!SetHexWord(arg, 4, b)) return false;
       d.serialNumber = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
       return true;
     }},
    {"--software", "M.m", "software version (default 3.3)",
     [](std::string_view arg, DeviceConfig& d) { return SetVersion(arg, d.software); }},
    {"--bootloader", "M.m",
     "BootLoader version (default 1.2; up to 1.2 speaks\n"
     "generation 1, above it generation 2)",
     [](std::string_view arg, DeviceConfig& d) { return SetVersion(arg, d.bootLoader); }},
    {"--spare", "HEX", "the two spare identity bytes (default 0000)",
     [](std::string_view arg, DeviceConfig& d) {
       // "0102" gives spare bytes 01 and 02, in that order.
       std::vector<uint8_t> b;
       if (!SetHexWord(arg, 2, b)) return false;
       d.spare = {b[0], b[1]};
       return true;
     }},
    {"--challenge", "HEX32|random",
     "fixed 16-byte challenge, or random per session\n"
     "(default random)",
     [](std::string_view arg, DeviceConfig& d) {
       // "random" clears the fixed challenge. Anything else must be exactly 32 hex digits.
       if (arg == "random") {
         d.challenge.reset();
         return true;
       }
       std::vector<uint8_t> b;
       if (!SetHexWord(arg, 16, b)) return false;
       std::array<uint8_t, 16> c{};
       std::copy(b.begin(), b.end(), c.begin());
       d.challenge = c;
       return true;
     }},
    {"--seed", "N", "seed of the random challenges (default 1)",
     [](std::string_view arg, DeviceConfig& d) { return ParseNumber(arg, d.seed); }},
    {"--spi-erase-ms", "N", "time the SPI erase takes (default 2000)",
     [](std::string_view arg, DeviceConfig& d) { return SetMilliseconds(arg, d.spiEraseUs); }},
    {"--boot-erase-ms", "N", "time the BootLoader erase takes (default 1000)",
     [](std::string_view arg, DeviceConfig& d) { return SetMilliseconds(arg, d.bootEraseUs); }},
    {"--latency-us", "N", "delay before each answer (default 50)",
     [](std::string_view arg, DeviceConfig& d) { return ParseNumber(arg, d.latencyUs); }},
    {"--baud", "N",
     "pace both directions at N baud, 10 bits a byte (8N1)\n"
     "(default: no pacing)",
     [](std::string_view arg, DeviceConfig& d) {
       // The value is bounded by kHighestBaud before it is narrowed to 32 bits.
       uint64_t n = 0;
       if (!ParseSmall(arg, kHighestBaud, n)) return false;
       d.baud = static_cast<uint32_t>(n);
       return true;
     }},
    {"--idle-reset-ms", "N",
     "end a session when the tool is silent this long\n"
     "(default: never)",
     [](std::string_view arg, DeviceConfig& d) { return SetMilliseconds(arg, d.idleResetUs); }},
    {"--versions-after", "session|blocks|never",
     "when the identity reports the versions of the images\n"
     "sent: once their session completes (default), once\n"
     "all their blocks are accepted, or never",
     [](std::string_view arg, DeviceConfig& d) {
       // Any other word is rejected and leaves versionsAfter as it was.
       if (arg == "session") d.versionsAfter = VersionsAfter::SessionCompleted;
       else if (arg == "blocks") d.versionsAfter = VersionsAfter::BlocksAccepted;
       else if (arg == "never") d.versionsAfter = VersionsAfter::Never;
       else return false;
       return true;
     }},
    {"--release-software", "M.m", "software version of the images it is sent (default 3.4)",
     [](std::string_view arg, DeviceConfig& d) { return SetVersion(arg, d.releaseSoftware); }},
    {"--release-bootloader", "M.m", "BootLoader version of the image it is sent (default 1.4)",
     [](std::string_view arg, DeviceConfig& d) { return SetVersion(arg, d.releaseBootLoader); }},
    {"--boot-busy-ms", "N", "after a BootLoader update, answer nothing this long\n(default 0)",
     [](std::string_view arg, DeviceConfig& d) { return SetMilliseconds(arg, d.bootBusyUs); }},
    {"--restart-ms", "N",
     "after an upgrade (and its busy time) restart: the port\n"
     "is gone this long, then a new one comes (printed; --link\n"
     "follows it) (default 0: no restart)",
     [](std::string_view arg, DeviceConfig& d) { return SetMilliseconds(arg, d.restartUs); }},
    {"--silent", "", "never answer anything",
     [](std::string_view, DeviceConfig& d) {
       // Same effect as the fault silent-after-rx=0. As a switch it receives an empty argument,
       // which is ignored.
       d.faults.silentAfterRx = 0;
       return true;
     }},
    {"--gone-after", "N", "",  // listed with the running options: the cable is pulled
     [](std::string_view arg, DeviceConfig& d) { return SetCount(arg, d.faults.goneAfterRx); }},
    {"--fault", "NAME[=ARG]", "misbehave; repeatable. Faults:",
     [](std::string_view arg, DeviceConfig& d) {
       // Through this row the error text is dropped and the caller sees only true or false.
       // ApplyDeviceOptions bypasses the row to keep the message.
       std::string ignored;
       return ApplyFaultSpec(arg, d, ignored);
     }},
}};

// Two-space indent, the name padded to the help column, continuation lines
// under the help.
template <typename Option, typename Spell>
std::string HelpOf(std::span<const Option> options, Spell spell) {
  // A name spelled in 9 characters, such as "hello=HEX", is padded with 15 spaces, so every help
  // text starts 26 columns in.
  constexpr size_t kHelpColumn = 24;  // after the two-space indent
  // Appended piece by piece: GCC 12 at -O3 takes the temporaries of
  // `"=" + std::string(...)` for overlapping copies (-Wrestrict).
  std::string help;
  for (const Option& option : options) {
    // Rows with empty help, such as --gone-after, are left out of the list.
    if (option.help.empty()) continue;
    const std::string spelled = spell(option);
    help.append("  ").append(spelled);
    // A name of 24 characters or more still gets two spaces before its help rather than none.
    help.append(spelled.size() < kHelpColumn ? kHelpColumn - spelled.size() : 2, ' ');
    for (const char c : option.help) {
      if (c == '\n') {
        // Continuation lines are indented by 2 + 24 columns so that they line up under the first
        // help line.
        help.append("\n").append(2 + kHelpColumn, ' ');
      } else {
        help.push_back(c);
      }
    }
    help.push_back('\n');
  }
  return help;
}

}  // namespace

// The span covers the static table and stays valid for the whole program.
std::span<const FaultOption> FaultOptions() { return kFaultOptions; }

// Faults are spelled NAME=ARG, as ApplyFaultSpec reads them, for example
// "wrong-sum=PHASE:A[,A..]". A fault without an argument is spelled by its bare name.
std::string FaultSpecHelp() {
  return HelpOf(FaultOptions(), [](const FaultOption& option) {
    std::string spelled(option.name);
    if (!option.argument.empty()) spelled.append("=").append(option.argument);
    return spelled;
  });
}

std::span<const DeviceOption> DeviceOptions() { return kDeviceOptions; }

// Device options are spelled with a space, as on the command line: "--serial HEX".
std::string DeviceOptionHelp() {
  return HelpOf(DeviceOptions(), [](const DeviceOption& option) {
    std::string spelled(option.name);
    if (!option.argument.empty()) spelled.append(" ").append(option.argument);
    return spelled;
  });
}

// A linear, exact-match scan, so "--serial=1" is not found.
const DeviceOption* FindDeviceOption(std::string_view name) {
  for (const DeviceOption& option : kDeviceOptions) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Reads words in order. An option that takes a value consumes the next word; a switch takes none
// and its apply gets an empty view. Processing stops at the first error, and options before it
// stay applied to config. For example, {"--software", "3.3", "--fault", "echo-refuse"} sets the
// version and then the fault.
bool ApplyDeviceOptions(std::span<const std::string_view> words, DeviceConfig& config, std::string& error) {
  for (size_t i = 0; i < words.size(); ++i) {
    const DeviceOption* option = FindDeviceOption(words[i]);
    if (option == nullptr) {
      error = "unknown option " + std::string(words[i]);
      return false;
    }
    std::string_view value;
    if (!option->argument.empty()) {
      if (i + 1 >= words.size()) {
        error = "missing value after " + std::string(words[i]);
        return false;
      }
      value = words[++i];
    }
    // --fault goes straight to ApplyFaultSpec so that its specific message ("unknown fault ...")
    // reaches error.
    if (option->name == "--fault") {
      if (!ApplyFaultSpec(value, config, error)) return false;
    } else if (!option->apply(value, config)) {
      // i has already moved onto the value, so it steps back one word to name the option. For
      // "--baud" "x" the message is "bad option or value: --baud x".
      error = "bad option or value: " + std::string(words[i - (option->argument.empty() ? 0 : 1)]) + " " +
              std::string(value);
      return false;
    }
  }
  return true;
}

// The spec is split at the first '=': "wrong-sum=spi:2" gives the name "wrong-sum" and the
// argument "spi:2". Without '=' the argument is empty, so faults needing one fail and switches
// pass. Only the first row with that name is tried, and a failed apply may already have changed
// config.faults.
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
