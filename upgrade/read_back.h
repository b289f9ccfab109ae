// Reading the device back. A run that ended complete believes the device
// holds what was sent; with --verify it asks the device: it waits for the
// unit to answer the hello again (on its port, or on the port it comes back
// on when its port went away), reads its identity, declines, and compares
// the versions with the carried ones for each image the run sent. The same
// reading serves a unit that a station upgraded lately (it is read back, not
// upgraded again) and --skip-current (a unit that holds the carried
// versions is read and left alone).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrade/version_report.h"

namespace zr90 {

struct UpgradeState;
struct ImageSet;
struct DeviceIdentity;
struct ReadBackState;
struct ReadBackOptions;
enum class RunEnding : uint8_t;

/// How long the read-back sleeps between two rounds over the ports.
inline constexpr uint32_t kReadBackRoundMs = 500;

/// True when the device holds the carried version of each image named.
bool HoldsCarriedVersions(const ImageSet& images, const DeviceIdentity& device, bool software, bool bootLoader);

/// The needs the run acts on: none for a unit upgraded here lately (it is
/// read back instead) or, with --skip-current, for one that holds the
/// carried software and BootLoader; otherwise the needs as compared. Keeps
/// them in state.decision.
VersionNeeds ApplyReadBackRules(UpgradeState& state, VersionNeeds compared);

/// After the question: a unit upgraded here lately is judged on the
/// identity just read, and its line printed. Nothing for any other unit.
void JudgeUnitUpgradedHere(UpgradeState& state);

/// After a run that ended complete, with --verify: the device read back
/// within the time allowed, the result in state.readBack and its line
/// printed. The run's port is closed before.
void ReadDeviceBack(UpgradeState& state);

/// The run's ending once the read-back is known: a device that did not
/// answer with the carried versions is not verified; one that did holds
/// every image, whatever the closing step made of its port going away.
RunEnding EndingAfterReadBack(const UpgradeState& state, RunEnding ending);

/// "verified", "versions_differ", "no_answer"; empty when not read back.
std::string_view ReadBackResultName(const ReadBackState& readBack);

/// The line in which a device's run of many tells what the read-back found,
/// and its reader: "zr90-read-back verified 3.4 1.4",
/// "zr90-read-back already verified 3.4 1.4", "zr90-read-back no_answer".
struct ReadBackReport {
  bool alreadyUpgraded = false;
  bool verified = false;
  bool answered = false;
  std::string software;  // as read back, "3.4"
  std::string bootLoader;
};
std::string ReadBackReportLine(const ReadBackState& readBack);
std::optional<ReadBackReport> ParseReadBackReport(std::string_view line);

/// The options that pass the read-back on to a device's run of many:
/// --verify, --verify-within, --skip-current, --upgraded-here.
std::vector<std::string> ReadBackArguments(const ReadBackOptions& options);

/// The serial number of "ZR-0012ABCD" (or "0012ABCD"); none for anything else.
std::optional<uint32_t> ParseSerialText(std::string_view text);

}  // namespace zr90
