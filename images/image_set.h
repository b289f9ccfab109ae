// The firmware the tool carries: four SPI flash sections, the App and the
// BootLoader, with their lengths and versions. The carried release is built
// into the program (see images/embed_release.cmake); tests may build their own sets.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zr90 {

struct SpiSection {
  std::span<const uint8_t> data;
  int32_t length = 0;
  uint32_t flashAddress = 0;
  uint8_t transferMode = 0;  // 0: byte by byte, 1: 256-byte blocks with sums
};

struct AppImage {
  std::span<const uint8_t> data;
  int32_t transferSize = 0;
  uint32_t version = 0;  // major in bits 8..31, minor in bits 0..7
};

struct BootLoaderImage {
  std::span<const uint8_t> data;
  int32_t transferSize = 0;
  uint32_t version = 0;
};

struct ImageSet {
  std::array<SpiSection, 4> sections;
  AppImage app;
  BootLoaderImage bootLoader;
};

inline constexpr int kConfigBlockIndex = 1;
inline constexpr int kImageSectionIndex = 3;
inline constexpr int kLanguageByteOffset = 9;

/// Flash addresses and modes are the tool's, not the release's.
inline constexpr std::array<uint32_t, 4> kSectionFlashAddress{0x0, 0x1000, 0x2000, 0x12000};
inline constexpr std::array<uint8_t, 4> kSectionTransferMode{0, 0, 0, 1};

inline constexpr uint32_t VersionMajor(uint32_t word) { return (word >> 8) & 0xFFFFFF; }
inline constexpr uint32_t VersionMinor(uint32_t word) { return word & 0xFF; }

/// The release built into this program.
const ImageSet& CarriedImageSet();

}  // namespace zr90
