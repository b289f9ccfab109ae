// The run's list of hooks: each hook hears every event, in the order the
// hooks were added, and the ending whether or not another kept it.
#include "base/run_record_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_endings.h"
#include "base/upgrade_state.h"

namespace zr90 {
namespace {

// Listener writes each event as "name: event" into a vector it shares with another listener, so
// one vector shows how the two hooks' calls interleave. RunEnded returns keepsEnding_.
class Listener final : public RunRecordHook {
 public:
  Listener(std::string name, std::vector<std::string>& heard, bool keepsEnding)
      : name_(std::move(name)), heard_(heard), keepsEnding_(keepsEnding) {}
  void Milestone(const UpgradeState&, RunMilestone) override { Hear("milestone"); }
  void PhaseStarted(const UpgradeState&, UpgradePhase phase) override {
    Hear("started " + std::to_string(PhaseNumber(phase)));
  }
  void PhaseCompleted(const UpgradeState&, UpgradePhase phase) override {
    Hear("completed " + std::to_string(PhaseNumber(phase)));
  }
  void ErrorLinePrinted(const UpgradeState&, int code) override { Hear("error " + std::to_string(code)); }
  void ProgressShown(const UpgradeState&, int percent) override { Hear("percent " + std::to_string(percent)); }
  void DeviceWritingStarted(const UpgradeState&, uint32_t waitMs) override { Hear("wait " + std::to_string(waitMs)); }
  bool RunEnded(const UpgradeState&, RunEnding ending) override {
    Hear("ended " + std::string(RowOf(ending).outcome));
    return keepsEnding_;
  }

 private:
  void Hear(const std::string& event) { heard_.push_back(name_ + ": " + event); }
  std::string name_;
  // This is held by reference, so the vector must outlive the Listener.
  std::vector<std::string>& heard_;
  bool keepsEnding_;
};

TEST(RunHooks, EachHookHearsEveryEventInTheOrderAdded) {
  const UpgradeState state;
  // With no hooks at all, RunEnded returns true.
  EXPECT_TRUE(RunHooks().RunEnded(state, RunEnding::kComplete)) << "no hook: nothing to keep";
  // The second hook always keeps the ending. When the first does not, the list's RunEnded must
  // return false, yet the second hook must still hear the ending.
  for (const bool firstKeeps : {true, false}) {
    SCOPED_TRACE(firstKeeps);
    std::vector<std::string> heard;
    Listener first("first", heard, firstKeeps), second("second", heard, true);
    RunHooks hooks;
    // Hooks are added by reference, and the order of Add calls sets the order in which they hear
    // each event.
    hooks.Add(first);
    hooks.Add(second);
    hooks.Milestone(state, RunMilestone::kIdentityRead);
    hooks.PhaseStarted(state, UpgradePhase::kApp);
    hooks.ProgressShown(state, 47);
    hooks.ErrorLinePrinted(state, 13);
    hooks.DeviceWritingStarted(state, 92'000);
    hooks.PhaseCompleted(state, UpgradePhase::kApp);
    EXPECT_EQ(hooks.RunEnded(state, RunEnding::kCablePulled), firstKeeps);
    // PhaseNumber turns kApp into 2, and the outcome of kCablePulled is "cable_pulled". Every
    // event appears for the first hook and then for the second.
    const std::vector<std::string> expected{
        "first: milestone",      "second: milestone",       "first: started 2",   "second: started 2",
        "first: percent 47",     "second: percent 47",      "first: error 13",    "second: error 13",
        "first: wait 92000",     "second: wait 92000",      "first: completed 2", "second: completed 2",
        "first: ended cable_pulled", "second: ended cable_pulled"};
    EXPECT_EQ(heard, expected);
  }
}

}  // namespace
}  // namespace zr90
