// The record of one device run that --report appends to its file: one JSON
// object on one line (docs: run-record.schema.json). It is assembled from
// what the run already knows, told through RunRecordHook, and kept up to
// date as the pending record, so that a run ended by a signal still leaves
// its line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_record_hook.h"

namespace zr90 {

class Clock;
class ReportFile;
struct ImageSet;

/// The carried release as a JSON object: the software and BootLoader
/// versions and each image file's size and SHA-256.
std::string ReleaseJson(const ImageSet& images);

/// Text as a JSON string: quotes, backslashes and control characters
/// escaped, bytes that are not UTF-8 replaced by U+FFFD.
void AppendJsonString(std::string& out, std::string_view text);

class RunRecorder final : public RunRecordHook {
 public:
  /// Notes the start of the run now and hashes the carried release.
  RunRecorder(ReportFile& file, std::string hostName, const UpgradeState& state);

  void Milestone(const UpgradeState& state, RunMilestone reached) override;
  void PhaseStarted(const UpgradeState& state, UpgradePhase phase) override;
  void PhaseCompleted(const UpgradeState& state, UpgradePhase phase) override;
  void ErrorLinePrinted(const UpgradeState& state, int code) override;
  void ProgressShown(const UpgradeState&, int) override {}  // the record keeps bytes, not percentages
  void DeviceWritingStarted(const UpgradeState&, uint32_t) override {}
  bool RunEnded(const UpgradeState& state, RunEnding ending) override;

  /// The record's line as RunEnded appended it; empty before, and when the
  /// file did not take it.
  const std::string& WrittenLine() const { return written_; }

 private:
  struct PhaseRun {
    UpgradePhase phase = UpgradePhase::kSpi;
    bool completed = false;
    uint64_t bytesAtStart = 0;
    uint32_t resendsAtStart = 0;
    uint32_t startTickMs = 0;
    uint64_t bytesSent = 0;  // once completed
    uint32_t blocksResent = 0;
    uint32_t durationMs = 0;
  };

  // A pending record leaves out its running phase's duration and says where
  // it goes through runningDurationAt.
  std::string Body(const UpgradeState& state, std::string_view outcome, std::string_view runningResult,
                   size_t* runningDurationAt = nullptr);
  void AppendPhases(std::string& out, const UpgradeState& state, std::string_view runningResult,
                    size_t* runningDurationAt);
  void AppendErrors(std::string& out) const;
  void AppendVersionsAfter(std::string& out, const UpgradeState& state);
  void AppendExpectedVersions(std::string& out, const UpgradeState& state);
  void KeepPending(const UpgradeState& state);

  ReportFile& file_;
  std::string hostName_;
  std::string releaseJson_;
  int64_t startedUtcMs_ = 0;
  RunMilestone reached_ = RunMilestone::kStarted;
  std::vector<PhaseRun> phases_;
  std::vector<int> errorCodes_;  // of the ErrorCode lines printed, in order
  std::string_view refusedStep_;  // the step the device refused; empty: none
  bool ended_ = false;
  std::string written_;
};

}  // namespace zr90
