// Wiring of the in-process rig and the small test image sets.
#include "tests/rig/test_rig.h"

#include <fstream>
#include <random>
#include <sstream>

namespace zr90::sim {

namespace {

// Each byte takes one linear congruential step and keeps the top eight bits of the state. The
// state is passed by reference, so consecutive calls continue one stream.
std::vector<uint8_t> PseudoRandomBytes(size_t count, uint64_t& state) {
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<uint8_t>(state >> 56);
  }
  return bytes;
}

// Negative lengths give empty data, while the length itself is still passed into the section
// unchanged.
size_t Size(int32_t length) { return length < 0 ? 0 : static_cast<size_t>(length); }

// Random suffixes are tried until create_directory reports that it made a new directory, so each
// rig works in a directory it created itself.
std::filesystem::path MakeWorkDir() {
  std::random_device entropy;
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    const std::filesystem::path dir = base / ("zr90-rig-" + std::to_string(entropy()));
    if (std::filesystem::create_directory(dir)) return dir;
  }
}

}  // namespace

// All images draw from one stream, in this order: section 0, config, image section, app, boot
// loader. Changing one length therefore shifts every later image. The language byte is set only
// when the config is longer than its offset. Section 2 stays empty with length 0, and the app data
// holds appExtraBytes beyond its transfer size.
std::unique_ptr<TestImageSet> MakeTestImageSet(const TestImageParams& p) {
  auto images = std::make_unique<TestImageSet>();
  uint64_t state = p.seed;
  images->sectionData[0] = PseudoRandomBytes(Size(p.section0Length), state);
  images->sectionData[1] = PseudoRandomBytes(Size(p.configLength), state);
  if (images->sectionData[1].size() > kLanguageByteOffset) {
    images->sectionData[1][kLanguageByteOffset] = p.languageByte;
  }
  images->sectionData[3] = PseudoRandomBytes(Size(p.imageSectionLength), state);
  images->app = PseudoRandomBytes(Size(p.appTransferSize) + p.appExtraBytes, state);
  images->bootLoader = PseudoRandomBytes(Size(p.bootTransferSize), state);

  const std::array<int32_t, 4> lengths{p.section0Length, p.configLength, 0, p.imageSectionLength};
  for (size_t i = 0; i < 4; ++i) {
    images->set.sections[i] = {images->sectionData[i], lengths[i], kSectionFlashAddress[i],
                               kSectionTransferMode[i]};
  }
  images->set.app = {images->app, p.appTransferSize, p.appVersion};
  images->set.bootLoader = {images->bootLoader, p.bootTransferSize, p.bootVersion};
  return images;
}

// The console stamps its writes with this rig's clock. An image set passed in by the caller is
// used as given; otherwise the rig makes and owns one. The run log goes into the private work
// directory.
TestRig::TestRig(TestRigOptions options)
    : clock(options.startTickMs, options.startWall),
      device(options.device),
      opener(clock),
      lister(opener),
      console(&clock),
      workDir_(MakeWorkDir()),
      devicePath_(options.portPath) {
  clock.SetTimeLimitUs(options.virtualTimeLimitUs);
  if (options.imageSet == nullptr) ownedImages = MakeTestImageSet(options.images);
  if (options.devicePort) {
    deviceLink = &opener.AddDevicePort(options.portName, options.portPath, device,
                                       options.deviceAppearsAtUs);
  }
  state.platform = {&clock, &console, &opener, &lister, &program};
  state.images = options.imageSet != nullptr ? options.imageSet : &ownedImages->set;
  state.options.logPath = (workDir_ / "Log.txt").string();
}

// The port handle and the run log are released before the work directory is removed, and removal
// errors are ignored.
TestRig::~TestRig() {
  state.link.portHandle.reset();
  state.output.runLog.reset();
  std::error_code ignored;
  std::filesystem::remove_all(workDir_, ignored);
}

// The port is set up as after a search, at 115200 baud with the link timeouts, and the link is
// marked armed with errors shown. A failed open leaves the handle null.
void TestRig::OpenDevicePort() {
  OpenResult opened = opener.Open(devicePath_);
  if (opened.port) {
    opened.port->ConfigureLine(115200);
    opened.port->SetTimeouts(kLinkTimeouts);
  }
  state.link.portHandle = std::move(opened.port);
  state.link.timeLimitArmed = true;
  state.link.quietErrors = false;
}

std::string TestRig::LogText() const {
  // Text mode, as the log was written: Windows turns its CR LF back into LF.
  std::ifstream in(workDir_ / "Log.txt");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zr90::sim
