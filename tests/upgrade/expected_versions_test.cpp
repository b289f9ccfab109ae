// The one rule of what a device holds after its run, which the record's
// *_expected versions and the station's "software 3.3 -> 3.4" both show.
#include "upgrade/expected_versions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>

#include "tests/rig/test_rig.h"

namespace zr90 {
namespace {

PhasesHeard Heard(std::initializer_list<UpgradePhase> started, std::initializer_list<UpgradePhase> completed) {
  PhasesHeard heard;
  for (const UpgradePhase phase : started) heard.started[phase] = true;
  for (const UpgradePhase phase : completed) heard.completed[phase] = true;
  return heard;
}

constexpr UpgradePhase kSpi = UpgradePhase::kSpi, kApp = UpgradePhase::kApp, kBoot = UpgradePhase::kBoot;

// The software is written by the SPI and App phases, the BootLoader by the
// BootLoader phase; the test images carry 3.4 and 1.4. "" is not known.
TEST(ExpectedVersions, EachImageIsCarriedWrittenBeforeOrUnknownByThePhasesHeard) {
  struct Case {
    const char* name;
    ImagesNeeded needed;
    PhasesHeard phases;
    bool endedComplete;
    const char* software;
    const char* bootLoader;
  };
  const Case cases[] = {
      {"nothing needed", {false, false}, {}, false, "3.3", "1.2"},
      {"declined: nothing started", {true, true}, {}, false, "3.3", "1.2"},
      {"cut off in the SPI phase", {true, true}, Heard({kSpi}, {}), false, "", "1.2"},
      {"between the SPI and the App phase", {true, true}, Heard({kSpi}, {kSpi}), false, "", "1.2"},
      {"the App phase failed", {true, true}, Heard({kSpi, kApp}, {kSpi}), false, "", "1.2"},
      {"the BootLoader phase failed", {true, true}, Heard({kSpi, kApp, kBoot}, {kSpi, kApp}), false, "3.4", ""},
      {"every phase completed", {true, true}, Heard({kSpi, kApp, kBoot}, {kSpi, kApp, kBoot}), false, "3.4", "1.4"},
      {"only the software, completed", {true, false}, Heard({kSpi, kApp}, {kSpi, kApp}), false, "3.4", "1.2"},
      {"only the BootLoader, cut off", {false, true}, Heard({kBoot}, {}), false, "3.3", ""},
      {"ended complete without its phases heard", {true, true}, {}, true, "3.4", "1.4"},
      {"ended complete, the BootLoader not needed", {true, false}, {}, true, "3.4", "1.2"},
  };
  const std::unique_ptr<sim::TestImageSet> carried = sim::MakeTestImageSet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeviceVersions after = ExpectedVersions({"3.3", "1.2"}, c.needed, c.phases, c.endedComplete, carried->set);
    EXPECT_EQ(after.software.value_or(""), c.software);
    EXPECT_EQ(after.bootLoader.value_or(""), c.bootLoader);
  }
}

// Before the identity is read the versions before are not known, and no
// phase has started: what the device holds after is not known either.
TEST(ExpectedVersions, VersionsNotKnownBeforeStayUnknown) {
  const std::unique_ptr<sim::TestImageSet> carried = sim::MakeTestImageSet();
  const DeviceVersions after = ExpectedVersions({}, {}, {}, false, carried->set);
  EXPECT_FALSE(after.software.has_value());
  EXPECT_FALSE(after.bootLoader.has_value());
}

}  // namespace
}  // namespace zr90
