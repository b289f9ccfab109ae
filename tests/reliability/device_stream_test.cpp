// The device-stream seam of the fuzzer: recorded good conversations replay
// to the same ending, and every committed seed or finding ends in an allowed
// way without breaking an invariant.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/reliability/device_stream.h"

namespace zr90::reliability {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DeviceStream, EveryCommittedInputEndsAsAllowed) {
  size_t inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZR90_FUZZ_CORPUS_DIR)) {
    const std::vector<uint8_t> input = ReadFile(entry.path());
    const StreamRun run = RunDeviceStream(input);
    const std::string name = entry.path().filename().string();
    ++inputs;
    EXPECT_TRUE(run.judgement.violations.empty()) << name << ": " << run.judgement.violations.front();
    if (name.starts_with("generation-")) {
      EXPECT_STREQ(EndingName(run.judgement.ending), EndingName(Ending::UpgradeDone)) << name << "\n" << run.console;
    }
    if (name == "declined" || name.starts_with("up-to-date")) {
      EXPECT_STREQ(EndingName(run.judgement.ending), EndingName(Ending::DeclinedOrUpToDate)) << name;
    }
  }
  EXPECT_GE(inputs, 9u);
}

struct StreamCase {
  const char* name;
  std::vector<uint8_t> input;
  Ending ending;
};

TEST(DeviceStream, ShortAndHostileStreamsEndAsAllowed) {
  const uint8_t gone = StreamOptions('y', true);
  const uint8_t silent = StreamOptions('y', false);
  const uint8_t paused = silent | kStreamPauses;
  const std::vector<StreamCase> cases = {
      {"nothing at all", {}, Ending::NoDeviceFound},
      {"a wrong hello", {silent, 0x55, 0xAA, 0x98}, Ending::NoDeviceFound},
      // Without its identity the device is refused, never found up to date.
      {"hello, then the cable is pulled", {gone, 0x55, 0xAA, 0x99}, Ending::IdentityRefused},
      {"hello, then silence", {silent, 0x55, 0xAA, 0x99}, Ending::IdentityRefused},
      {"echo check refused", {silent, 0x55, 0xAA, 0x99, 1, 2, 3, 4, 0xDD}, Ending::EchoRefused},
      // 50 s and 70 s before the refusal: only the first comes within the 60 s limit.
      {"refused after 50 s", {paused, 0x55, 0xAA, 0x99, 1, 2, 3, 4, 0xFE, 25, 0xDD}, Ending::EchoRefused},
      {"refused after 70 s", {paused, 0x55, 0xAA, 0x99, 1, 2, 3, 4, 0xFE, 35, 0xDD}, Ending::IdentityRefused},
      {"0xFE 0x00 is the byte 0xFE", {paused, 0x55, 0xAA, 0x99, 0xFE, 0, 2, 3, 4, 0xDD}, Ending::EchoRefused},
  };
  for (const StreamCase& c : cases) {
    const StreamRun run = RunDeviceStream(c.input);
    EXPECT_STREQ(EndingName(run.judgement.ending), EndingName(c.ending)) << c.name << "\n" << run.console;
    EXPECT_TRUE(run.judgement.violations.empty()) << c.name << ": " << run.judgement.violations.front();
  }
}

}  // namespace
}  // namespace zr90::reliability
