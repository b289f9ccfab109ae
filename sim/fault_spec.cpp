// Parsing of the textual fault names into DeviceFaults.
#include "sim/fault_spec.h"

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

constexpr std::string_view kHelp =
    "  hello=HEX               answer the probe with these bytes (e.g. 55AA98)\n"
    "  hello-missing           never answer the probe\n"
    "  echo-refuse             refuse the echo check (BYTE_REFUSE)\n"
    "  challenge-status=HEX    status after the challenge in place of AA\n"
    "  response-echo-wrong=I   echo response byte I (0..9) wrongly\n"
    "  response-echo-missing=I withhold the echo of response byte I\n"
    "  final-status=HEX        final authentication status (EE refuses)\n"
    "  spi-erase-echo=HEX      answer the SPI erase with this byte\n"
    "  spi-erase-missing       never answer the SPI erase\n"
    "  boot-erase-echo=HEX     answer the BootLoader erase with this byte\n"
    "  boot-erase-missing      never answer the BootLoader erase\n"
    "  section-start-echo=S:HEX  echo SECTION_START of section S (0..3) as HEX\n"
    "  section-start-missing=S   withhold the SECTION_START echo of section S\n"
    "  sections-end-echo=HEX   echo SECTIONS_END as HEX\n"
    "  sections-end-missing    withhold the SECTIONS_END echo\n"
    "  wrong-sum=PHASE:A[,A..] wrong block sum on these attempts (PHASE spi|app|boot,\n"
    "                          attempts count from 1 over the phase, resends included)\n"
    "  sum-addend=PHASE:N      what a wrong sum adds to the true one (default 1;\n"
    "                          256 spoils only the high byte)\n"
    "  missing-sum=PHASE:A:W   withhold sum byte W (1 or 2) on attempt A\n"
    "  missing-confirm=PHASE:A[,A..]  withhold the block confirmation (spi, boot)\n"
    "  app-header-echo=I       echo App header byte I (0..4) wrongly\n"
    "  app-status=A:HEX        App status byte HEX after attempt A is accepted\n"
    "  boot-sum-wrong          closing BootLoader sum off by one\n"
    "  silent-after-rx=N       no answer at all once N bytes came in\n"
    "  silent-after-tx=N       no answer at all once N bytes went out\n"
    "  gone-after=N            vanish (pulled cable) after N bytes came in\n";

}  // namespace

std::string_view FaultSpecHelp() { return kHelp; }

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

bool ApplyFaultSpec(std::string_view spec, DeviceConfig& config, std::string& error) {
  const size_t eq = spec.find('=');
  const std::string_view name = spec.substr(0, eq);
  const std::string_view arg = eq == std::string_view::npos ? std::string_view{} : spec.substr(eq + 1);
  const std::vector<std::string_view> args = Split(arg, ':');
  DeviceFaults& f = config.faults;
  uint8_t byte = 0;
  uint64_t n = 0;
  size_t phase = 0;
  bool ok = false;

  if (name == "hello") {
    std::vector<uint8_t> bytes;
    ok = ParseHexBytes(arg, bytes) && !bytes.empty();
    if (ok) f.helloReply = bytes;
  } else if (name == "hello-missing") {
    f.helloReply = std::vector<uint8_t>{};
    ok = arg.empty();
  } else if (name == "echo-refuse") {
    f.refuseEchoCheck = ok = arg.empty();
  } else if (name == "challenge-status") {
    ok = ParseByte(arg, byte);
    if (ok) f.challengeStatus = byte;
  } else if (name == "response-echo-wrong" || name == "response-echo-missing") {
    ok = ParseSmall(arg, 9, n);
    if (ok) (name == "response-echo-wrong" ? f.responseEchoWrongAt : f.responseEchoMissingAt) = n;
  } else if (name == "final-status") {
    ok = ParseByte(arg, byte);
    if (ok) f.finalStatus = byte;
  } else if (name == "spi-erase-echo" || name == "boot-erase-echo" || name == "sections-end-echo") {
    ok = ParseByte(arg, byte);
    std::optional<int>& target = name == "spi-erase-echo" ? f.spiEraseEcho
                                 : name == "boot-erase-echo" ? f.bootEraseEcho : f.sectionsEndEcho;
    if (ok) target = byte;
  } else if (name == "spi-erase-missing" || name == "boot-erase-missing" || name == "sections-end-missing") {
    std::optional<int>& target = name == "spi-erase-missing" ? f.spiEraseEcho
                                 : name == "boot-erase-missing" ? f.bootEraseEcho : f.sectionsEndEcho;
    target = kMissing;
    ok = arg.empty();
  } else if (name == "section-start-echo") {
    ok = args.size() == 2 && ParseSmall(args[0], 3, n) && ParseByte(args[1], byte);
    if (ok) f.sectionStartEcho[n] = byte;
  } else if (name == "section-start-missing") {
    ok = ParseSmall(arg, 3, n);
    if (ok) f.sectionStartEcho[n] = kMissing;
  } else if (name == "wrong-sum") {
    ok = args.size() == 2 && ParsePhase(args[0], phase) && ParseAttempts(args[1], f.wrongSumAttempts[phase]);
  } else if (name == "sum-addend") {
    ok = args.size() == 2 && ParsePhase(args[0], phase) && ParseSmall(args[1], 0xFFFF, n) && n != 0;
    if (ok) f.wrongSumAddend[phase] = static_cast<uint32_t>(n);
  } else if (name == "missing-sum") {
    uint64_t which = 0;
    ok = args.size() == 3 && ParsePhase(args[0], phase) && ParseSmall(args[1], UINT32_MAX, n) && n != 0 &&
         ParseSmall(args[2], 2, which) && which != 0;
    if (ok) f.missingSumByte[phase] = MissingSumByte{static_cast<uint32_t>(n), static_cast<int>(which)};
  } else if (name == "missing-confirm") {
    ok = args.size() == 2 && ParsePhase(args[0], phase) && phase != 2 &&
         ParseAttempts(args[1], f.missingConfirmationAttempts[phase]);
  } else if (name == "app-header-echo") {
    ok = ParseSmall(arg, 4, n);
    if (ok) f.appHeaderEchoWrong[n] = true;
  } else if (name == "app-status") {
    ok = args.size() == 2 && ParseSmall(args[0], UINT32_MAX, n) && n != 0 && ParseByte(args[1], byte);
    if (ok) f.appStatus = std::pair<uint32_t, uint8_t>{static_cast<uint32_t>(n), byte};
  } else if (name == "boot-sum-wrong") {
    f.wrongBootSum = ok = arg.empty();
  } else if (name == "silent-after-rx" || name == "silent-after-tx" || name == "gone-after") {
    ok = ParseNumber(arg, n);
    if (ok) (name == "silent-after-rx" ? f.silentAfterRx : name == "silent-after-tx" ? f.silentAfterTx : f.goneAfterRx) = n;
  } else {
    error = "unknown fault '" + std::string(name) + "'";
    return false;
  }
  if (!ok) error = "bad argument in fault '" + std::string(spec) + "'";
  return ok;
}

}  // namespace zr90::sim
