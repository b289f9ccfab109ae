// --version: the tool's version, then the carried release's versions,
// language and files, each with its size and hash as the build recorded them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "app/command_line.h"
#include "app/tool_version_text.h"

namespace zr90 {
namespace {

// Each case is one release. what names the case in test output through PrintTo and the
// instantiation's name generator. languageByte goes into the config block, and releaseLine is the
// line expected right after the tool's own version.
struct VersionTextCase {
  const char* what;
  uint8_t languageByte;
  uint32_t appVersion;
  uint32_t bootLoaderVersion;
  bool section0;
  const char* releaseLine;
};

void PrintTo(const VersionTextCase& c, std::ostream* out) { *out << c.what; }

constexpr std::string_view kHash64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class ToolVersionTextTest : public ::testing::TestWithParam<VersionTextCase> {};

TEST_P(ToolVersionTextTest, NamesTheReleaseAndEveryCarriedFile) {
  const VersionTextCase& c = GetParam();
  // The 27-byte config block is all zero except the language byte at kLanguageByteOffset. The
  // section is given the same length of 27.
  std::array<uint8_t, 27> config{};
  config[kLanguageByteOffset] = c.languageByte;
  ImageSet set;
  set.sections[kConfigBlockIndex].data = config;
  set.sections[kConfigBlockIndex].length = 27;
  set.app.version = c.appVersion;
  set.bootLoader.version = c.bootLoaderVersion;
  // Only section0.bin's carried flag varies with the case. When it is false, the file's line must
  // be missing from the text.
  const CarriedFiles files{{
      {"section0.bin", c.section0, 3, "5e"},
      {"config_block.bin", true, 27, kHash64},
      {"image_section.bin", true, 1485056, "ab"},
      {"app.bin", true, 415744, "cd"},
      {"bootloader.bin", true, 37888, "ef"},
  }};

  std::string expected = std::string(kVersionText) + c.releaseLine;
  // Names are padded to one width and sizes right-aligned, so "bytes" lines up on every row, from
  // 3 up to 1485056.
  if (c.section0) expected += "  section0.bin             3 bytes  SHA-256 5e\n";
  expected += std::string("  config_block.bin        27 bytes  SHA-256 ") + std::string(kHash64) + "\n" +
              "  image_section.bin  1485056 bytes  SHA-256 ab\n"
              "  app.bin             415744 bytes  SHA-256 cd\n"
              "  bootloader.bin       37888 bytes  SHA-256 ef\n";
  EXPECT_EQ(ToolVersionText(set, files), expected);
}

// Each run is named after its case, such as
// Releases/ToolVersionTextTest.NamesTheReleaseAndEveryCarriedFile/English. In WideVersions,
// 0x12340C splits into 0x1234 = 4660 and 0x0C = 12, and 0x0A00 into 10 and 0.
INSTANTIATE_TEST_SUITE_P(
    Releases, ToolVersionTextTest,
    ::testing::Values(
        VersionTextCase{"English", 1, 0x0304, 0x0104, false,
                        "Carried release: software 3.4, BootLoader 1.4, texts in English\n"},
        VersionTextCase{"Chinese", 2, 0x0304, 0x0104, false,
                        "Carried release: software 3.4, BootLoader 1.4, texts in Traditional Chinese\n"},
        // The minor number is decimal and not padded; the major has 24 bits.
        VersionTextCase{"WideVersions", 1, 0x12340C, 0x0A00, true,
                        "Carried release: software 4660.12, BootLoader 10.0, texts in English\n"}),
    [](const ::testing::TestParamInfo<VersionTextCase>& param) { return std::string(param.param.what); });

TEST(ToolVersionText, StartsWithTheToolsOwnVersion) {
  // The literal is joined at compile time with ZR90_TOOL_VERSION, which the build supplies.
  EXPECT_EQ(kVersionText, "zr90-upgrade " ZR90_TOOL_VERSION "\n");
}

}  // namespace
}  // namespace zr90
