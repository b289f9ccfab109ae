// Everything an in-process run needs, wired together: the virtual clock, the
// simulated device on a named port, the port list, a scripted console, a
// program location, a temporary working folder for Log.txt, and an
// UpgradeState pointing at all of them. Also small deterministic image sets
// so that whole runs take milliseconds.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/program_path.h"
#include "base/upgrade_state.h"
#include "images/image_set.h"
#include "sim/device_model.h"
#include "tests/rig/scripted_console.h"
#include "tests/rig/sim_port.h"
#include "tests/rig/virtual_clock.h"

namespace zr90::sim {

struct TestImageParams {
  int32_t section0Length = 0;
  int32_t configLength = 27;
  uint8_t languageByte = 0;            // 2: Chinese, anything else English
  int32_t imageSectionLength = 4 * 256;
  int32_t appTransferSize = 3 * 256;
  size_t appExtraBytes = 0;            // data beyond the transfer size
  int32_t bootTransferSize = 2 * 256;
  uint32_t appVersion = 0x0304;
  uint32_t bootVersion = 0x0104;
  uint64_t seed = 7;
};

/// An ImageSet that owns its bytes (pseudo-random from the seed).
struct TestImageSet {
  std::array<std::vector<uint8_t>, 4> sectionData;
  std::vector<uint8_t> app;
  std::vector<uint8_t> bootLoader;
  ImageSet set;
};

std::unique_ptr<TestImageSet> MakeTestImageSet(const TestImageParams& params = {});

class FakeProgramLocation final : public ProgramLocation {
 public:
  explicit FakeProgramLocation(std::string path = "/opt/zr90/zr90-upgrade", char separator = '/')
      : path_(std::move(path)), separator_(separator) {}
  std::string ProgramPath() override { return path_; }
  char PathSeparator() const override { return separator_; }
  void SetPath(std::string path) { path_ = std::move(path); }

 private:
  std::string path_;
  char separator_;
};

struct TestRigOptions {
  DeviceConfig device;
  TestImageParams images;
  const ImageSet* imageSet = nullptr;  // used instead of images when set
  uint32_t startTickMs = 0;
  WallTime startWall;
  std::string portName = "COM3";
  std::string portPath = "COM3";
  bool devicePort = true;              // false: no port leads to the device
  uint64_t deviceAppearsAtUs = 0;
  /// Past this much virtual time the clock throws VirtualTimeExhausted, so
  /// that a run which would wait for ever fails instead of hanging. An hour
  /// is far beyond any whole run of the small test images.
  std::optional<uint64_t> virtualTimeLimitUs = 3'600'000'000ull;
};

class TestRig {
 public:
  explicit TestRig(TestRigOptions options = {});
  ~TestRig();
  TestRig(const TestRig&) = delete;
  TestRig& operator=(const TestRig&) = delete;

  /// Opens the device's port into state.link.portHandle the way a finished port
  /// search leaves it (115200, link time-outs, limits armed, errors loud).
  void OpenDevicePort();

  /// The run log as written so far.
  std::string LogText() const;
  const std::filesystem::path& WorkDir() const { return workDir_; }
  const ImageSet& Images() const { return *state.images; }

  std::unique_ptr<TestImageSet> ownedImages;
  VirtualClock clock;
  Zr90Device device;
  SimOpener opener;
  SimPortLister lister;
  ScriptedConsole console;
  FakeProgramLocation program;
  SimLink* deviceLink = nullptr;  // null without a device port
  UpgradeState state;

 private:
  std::filesystem::path workDir_;
  std::string devicePath_;
};

}  // namespace zr90::sim
