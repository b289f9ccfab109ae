// Device-side key derivation, unscrambling, header decoding and identity.
#include "sim/device_tables.h"

namespace zr90::sim {

namespace {

// Builds the inverse of kNibbleTable at compile time so Unscramble can undo the nibble
// substitution; this relies on kNibbleTable being a permutation of 0..15.
constexpr std::array<uint8_t, 16> InverseNibbles() {
  std::array<uint8_t, 16> inverse{};
  for (size_t i = 0; i < 16; ++i) inverse[kNibbleTable[i]] = static_cast<uint8_t>(i);
  return inverse;
}
constexpr std::array<uint8_t, 16> kNibbleInverse = InverseNibbles();

// For example, 0x3A becomes 0xA3.
constexpr uint8_t SwapNibbles(uint8_t b) {
  return static_cast<uint8_t>(((b & 0x0F) << 4) | (b >> 4));
}

}  // namespace

DeviceKey DeriveKey(const std::array<uint8_t, 16>& challenge) {
  DeviceKey key;
  // Word w holds gather entries 4w..4w+3, first one most significant; it is
  // laid down least significant first, so the 4th gathered byte comes first.
  std::array<uint8_t, 16> work{};
  for (size_t word = 0; word < 4; ++word) {
    for (size_t k = 0; k < 4; ++k) {
      work[word * 4 + k] = challenge[kGatherOrder[word * 4 + (3 - k)]];
    }
  }
  // keyTable is the gathered challenge bytes with their nibbles swapped; the derived bytes, the
  // expected response and the block key are all computed from it.
  for (size_t i = 0; i < 16; ++i) key.keyTable[i] = SwapNibbles(work[i]);
  for (size_t k = 0; k < 6; ++k) {
    const size_t a = kDerivedPositions[k];
    // Each derived byte XORs two neighbouring keyTable entries, so every kDerivedPositions entry
    // must be at most 14.
    key.derived[k] = static_cast<uint8_t>(key.keyTable[a] ^ key.keyTable[a + 1]);
  }
  for (size_t i = 0; i < 10; ++i) {
    key.expectedResponse[i] = static_cast<uint8_t>(key.keyTable[kResponseIndex[i]] ^ kResponseMask);
  }
  const uint8_t k1 = key.keyTable[kFirstKeyIndex];
  const uint8_t k2 = static_cast<uint8_t>(key.keyTable[kSecondKeyIndex] ^ key.derived[kDerivedKeyIndex]);
  // The block key is the XOR of three values: keyTable[kFirstKeyIndex], keyTable[kSecondKeyIndex]
  // and one derived byte.
  key.blockKey = static_cast<uint8_t>(k1 ^ k2);
  return key;
}

// Each nibble is mapped back through the inverse table first, and only then is the whole byte
// XORed with the block key; the order matters because the two steps do not commute.
uint8_t Unscramble(uint8_t wireByte, const DeviceKey& key) {
  const uint8_t plain = static_cast<uint8_t>((kNibbleInverse[wireByte >> 4] << 4) |
                                             kNibbleInverse[wireByte & 0x0F]);
  return static_cast<uint8_t>(plain ^ key.blockKey);
}

std::array<uint8_t, 5> AppHeaderCode(uint32_t transferSize) {
  const uint32_t v = transferSize ^ kHeaderMask;
  std::array<uint8_t, 5> c{};
  c[0] = static_cast<uint8_t>(v >> 16);
  // c[1] and c[3] are check bytes computed from the other three; DecodeAppHeader recomputes them
  // to validate a received header.
  c[1] = static_cast<uint8_t>(c[0] >> kHeaderShift);
  c[2] = static_cast<uint8_t>(v >> 8);
  c[3] = static_cast<uint8_t>((uint32_t{c[1]} + c[2] + kHeaderAddend) >> kHeaderShift);
  c[4] = static_cast<uint8_t>(v);
  return c;
}

std::optional<uint32_t> DecodeAppHeader(const std::array<uint8_t, 5>& code) {
  // Bits 24..31 never travel: the device assumes an App below 16 MiB.
  const uint32_t v = (uint32_t{code[0]} << 16) | (uint32_t{code[2]} << 8) | code[4];
  const uint32_t size = (v ^ kHeaderMask) & 0xFFFFFF;
  // Re-encoding and comparing means a header whose check bytes disagree with its size bytes yields
  // nullopt.
  if (AppHeaderCode(size) != code) return std::nullopt;
  return size;
}

std::array<uint8_t, 14> IdentityReply(Version software, uint32_t serialNumber,
                                      std::array<uint8_t, 2> spare, Version bootLoader) {
  std::array<uint8_t, 14> reply{};
  // Writes the low 24 bits of value most significant first, each byte XORed with mask; any higher
  // bits are dropped.
  const auto put24 = [&reply](size_t at, uint32_t value, uint8_t mask) {
    reply[at] = static_cast<uint8_t>((value >> 16) ^ mask);
    reply[at + 1] = static_cast<uint8_t>((value >> 8) ^ mask);
    reply[at + 2] = static_cast<uint8_t>(value ^ mask);
  };
  put24(0, software.major, kMaskSoftware);
  reply[3] = static_cast<uint8_t>(software.minor ^ kMaskSoftware);
  reply[4] = static_cast<uint8_t>(spare[0] ^ kMaskSerial);
  reply[5] = static_cast<uint8_t>(spare[1] ^ kMaskSerial);
  for (size_t i = 0; i < 4; ++i) {
    // The serial number goes out most significant byte first, so 0x0012ABCD gives 00 12 AB CD
    // before masking.
    reply[6 + i] = static_cast<uint8_t>((serialNumber >> (24 - 8 * i)) ^ kMaskSerial);
  }
  put24(10, bootLoader.major, kMaskBoot);
  reply[13] = static_cast<uint8_t>(bootLoader.minor ^ kMaskBoot);
  return reply;
}

uint8_t GenerationFor(Version bootLoader) {
  // Computes major plus minor/10 in float: BootLoader 1.2 gives 1.2 and generation 1, while 1.4
  // gives generation 2.
  const float scaledMinor = static_cast<float>(static_cast<double>(bootLoader.minor) * 0.1);
  const float value = static_cast<float>(static_cast<double>(scaledMinor) +
                                         static_cast<double>(bootLoader.major & 0xFFFFFF));
  return value <= 1.2f ? 1 : 2;
}

uint32_t ByteSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  // The sum wraps modulo 2^32 on overflow.
  for (uint8_t b : bytes) sum += b;
  return sum;
}

}  // namespace zr90::sim
