// The authentication exchange. Every byte is read and sent with the limits
// armed; a byte that does not come stands as 0xFF. The response is always
// sent in full and the final status always read, so the device's side of the
// exchange stays in step even when an echo is wrong.
#include "handshake/authenticate.h"

#include "base/upgrade_state.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/output.h"

namespace zr90 {
namespace {

// Challenge positions gathered into work words 0..3, most significant first;
// each word is then stored least significant byte first.
constexpr std::array<uint8_t, 16> kChallengeGatherOrder{5, 12, 0, 9, 14, 3, 7, 10, 1, 15, 6, 11, 8, 2, 13, 4};
constexpr std::array<uint8_t, 10> kResponseIndex{3, 14, 7, 0, 11, 5, 9, 12, 1, 6};
constexpr uint8_t kResponseMask = 0x5A;
constexpr std::array<uint8_t, 6> kDerivedPositions{2, 9, 13, 0, 6, 11};

uint8_t SwapNibbles(uint8_t byte) { return static_cast<uint8_t>(byte << 4 | byte >> 4); }

std::array<uint8_t, 16> Rearrange(const std::array<uint8_t, 16>& challenge) {
  std::array<uint8_t, 16> work{};
  for (size_t word = 0; word < 4; ++word) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | challenge[kChallengeGatherOrder[word * 4 + i]];
    for (size_t i = 0; i < 4; ++i) work[word * 4 + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  return work;
}

bool Legalize(UpgradeState& state, const std::array<uint8_t, 16>& challenge) {
  const std::array<uint8_t, 10> response = ComputeLegalizeResponse(challenge, state.device.linkKey);
  std::array<uint8_t, 10> echoes{};
  for (size_t i = 0; i < response.size(); ++i) {
    SendCommand(state, response[i]);
    echoes[i] = static_cast<uint8_t>(ReadByte(state));
  }
  const bool echoesMatch = echoes == response;
  const int finalStatus = ReadByte(state);
  if (static_cast<uint8_t>(finalStatus) == BYTE_FAIL || !echoesMatch) {
    PrintConsoleOnly(state, "Legalize Error!!!!!\n");
    return false;
  }
  return true;
}

}  // namespace

std::array<uint8_t, 10> ComputeLegalizeResponse(const std::array<uint8_t, 16>& challenge, LinkKey& key) {
  std::array<uint8_t, 16> work = Rearrange(challenge);
  for (uint8_t& byte : work) byte = SwapNibbles(byte);
  key.keyTable = work;
  for (size_t k = 0; k < kDerivedPositions.size(); ++k) {
    key.derivedBytes[k] = static_cast<uint32_t>(work[kDerivedPositions[k]] ^ work[kDerivedPositions[k] + 1]);
  }
  std::array<uint8_t, 10> response{};
  for (size_t i = 0; i < response.size(); ++i) {
    response[i] = static_cast<uint8_t>(work[kResponseIndex[i]] ^ kResponseMask);
  }
  return response;
}

bool Authenticate(UpgradeState& state) {
  for (uint8_t opening : HELLO_REPLY) {
    SendCommand(state, opening);
    ReadByte(state);
  }
  std::array<uint8_t, 16> challenge{};
  for (uint8_t& byte : challenge) {
    byte = static_cast<uint8_t>(ReadByte(state));
    SendCommand(state, byte);
  }
  if (ReadByte(state) != BYTE_OK) {
    PrintConsoleOnly(state, "Error!!!!");
    return false;
  }
  return Legalize(state, challenge);
}

}  // namespace zr90
