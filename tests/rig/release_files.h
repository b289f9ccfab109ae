// Reading a release folder back in tests, and the check that an embedded
// image set holds exactly the folder's bytes and versions.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "images/image_set.h"

namespace zr90::testing {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, which
// callers then compare like an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True only when the file opens for reading, so an unreadable file counts as absent too.
inline bool FileExists(const std::string& path) { return std::ifstream(path).good(); }

/// key=value lines of manifest.txt; '#' lines and blank lines are skipped.
inline std::map<std::string, uint32_t> ReadManifest(const std::string& path) {
  // A repeated key keeps its last value, and keys keep any spaces before the '=' as they stand.
  std::map<std::string, uint32_t> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    // Base 0 lets stoul take 0x hex or leading-0 octal, so app_version=0x0104 stores 260; a value
    // with no number throws std::invalid_argument out of the test.
    values[line.substr(0, equals)] =
        static_cast<uint32_t>(std::stoul(line.substr(equals + 1), nullptr, 0));
  }
  return values;
}

inline std::vector<uint8_t> Stored(std::span<const uint8_t> data, int32_t length) {
  // A short buffer fails the expectation, and the min below still keeps the copy inside data.
  EXPECT_GE(data.size(), static_cast<size_t>(length));
  return {data.begin(), data.begin() + std::min<std::ptrdiff_t>(length, std::ssize(data))};
}

inline void ExpectSetMatchesFolder(const ImageSet& set, const std::string& dir) {
  const std::string section0 = dir + "/section0.bin";
  // section0.bin is optional: when it is absent, section 0 must store no bytes.
  EXPECT_EQ(Stored(set.sections[0].data, set.sections[0].length),
            FileExists(section0) ? ReadBytes(section0) : std::vector<uint8_t>{});
  EXPECT_EQ(Stored(set.sections[1].data, set.sections[1].length),
            ReadBytes(dir + "/config_block.bin"));
  // Section 2 has no file and must be empty in both length and data.
  EXPECT_EQ(set.sections[2].length, 0);
  EXPECT_TRUE(set.sections[2].data.empty());
  EXPECT_EQ(Stored(set.sections[3].data, set.sections[3].length),
            ReadBytes(dir + "/image_section.bin"));
  EXPECT_EQ(Stored(set.app.data, set.app.transferSize), ReadBytes(dir + "/app.bin"));
  EXPECT_EQ(Stored(set.bootLoader.data, set.bootLoader.transferSize),
            ReadBytes(dir + "/bootloader.bin"));

  const auto manifest = ReadManifest(dir + "/manifest.txt");
  // A failed ASSERT returns from this helper only, so the calling test goes on after a missing
  // version key.
  ASSERT_EQ(manifest.count("app_version"), 1u);
  ASSERT_EQ(manifest.count("bootloader_version"), 1u);
  EXPECT_EQ(set.app.version, manifest.at("app_version"));
  EXPECT_EQ(set.bootLoader.version, manifest.at("bootloader_version"));
}

/// The invariants the transfer phases rely on, for any release.
inline void ExpectSetInvariants(const ImageSet& set) {
  for (size_t i = 0; i < set.sections.size(); ++i) {
    SCOPED_TRACE("section " + std::to_string(i));
    EXPECT_EQ(set.sections[i].flashAddress, kSectionFlashAddress[i]);
    EXPECT_EQ(set.sections[i].transferMode, kSectionTransferMode[i]);
    // length counts the stored bytes, so data may run past length but never fall short of it.
    EXPECT_GE(set.sections[i].data.size(), static_cast<size_t>(set.sections[i].length));
  }
  // The config block must reach at least the language byte at kLanguageByteOffset.
  EXPECT_GE(set.sections[kConfigBlockIndex].length, kLanguageByteOffset + 1);
  for (int32_t size : {set.sections[kImageSectionIndex].length, set.app.transferSize,
                       set.bootLoader.transferSize}) {
    EXPECT_GT(size, 0);
    // Each size must be a positive multiple of 256, the block size the transfer helpers divide by.
    EXPECT_EQ(size % 256, 0) << size;
  }
  EXPECT_GE(set.app.data.size(), static_cast<size_t>(set.app.transferSize));
  EXPECT_GE(set.bootLoader.data.size(), static_cast<size_t>(set.bootLoader.transferSize));
}

}  // namespace zr90::testing
