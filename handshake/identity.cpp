// Echo check and identity reply. A missing echo-check byte is reported by the
// read itself and the run goes on with 0xFF in its place; the identity reply
// then decides. A missing identity byte ends the run as a refused identity:
// without all fourteen bytes the versions, and so the generation and the
// update decision, would be made up.
#include "handshake/identity.h"

#include <array>

#include "base/upgrade_state.h"
#include "handshake/generation_rules.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr size_t kEchoBytes = 4;
constexpr size_t kGroupBOffset = 4;
constexpr size_t kGroupCOffset = 10;

// False at the first byte that did not come in time or the port going away;
// the read has reported it.
bool ReadIdentityReply(UpgradeState& state, IdentityReply& reply) {
  for (uint8_t& byte : reply) {
    const int got = ReadByte(state);
    if (got == kTimedOut) return false;
    byte = static_cast<uint8_t>(got);
  }
  return true;
}

uint32_t UnmaskedNumber(const IdentityReply& reply, size_t offset, size_t count, uint8_t mask) {
  uint32_t value = 0;
  for (size_t i = offset; i < offset + count; ++i) value = value << 8 | static_cast<uint8_t>(reply[i] ^ mask);
  return value;
}

// Three bytes major (most significant first) and one byte minor.
void DecodeVersion(const IdentityReply& reply, size_t offset, uint8_t mask, uint32_t& major, uint32_t& minor) {
  major = UnmaskedNumber(reply, offset, 3, mask);
  minor = UnmaskedNumber(reply, offset + 3, 1, mask);
}

}  // namespace

DeviceIdentity DecodeIdentityReply(const IdentityReply& reply) {
  DeviceIdentity identity;
  DecodeVersion(reply, 0, kIdentityMaskA, identity.softwareMajor, identity.softwareMinor);
  // Group B: two spare bytes, then the serial number.
  identity.serialNumber = UnmaskedNumber(reply, kGroupBOffset + 2, 4, kIdentityMaskB);
  DecodeVersion(reply, kGroupCOffset, kIdentityMaskC, identity.bootLoaderMajor, identity.bootLoaderMinor);
  return identity;
}

bool QueryIdentityQuietly(UpgradeState& state, DeviceIdentity& identity) {
  SendCommand(state, BYTE_OK);
  std::array<uint8_t, kEchoBytes> received{};
  for (uint8_t& byte : received) {
    const int got = ReadByte(state);
    if (got == kTimedOut) return false;
    byte = static_cast<uint8_t>(got);
  }
  for (uint8_t byte : received) SendCommand(state, byte);
  WaitSeconds(state, 1);
  const int verdict = ReadByte(state);
  if (verdict == kTimedOut || verdict == BYTE_REFUSE) return false;
  IdentityReply reply{};
  if (!ReadIdentityReply(state, reply)) return false;
  identity = DecodeIdentityReply(reply);
  return true;
}

bool EchoCheck(UpgradeState& state) {
  SendCommand(state, BYTE_OK);
  std::array<uint8_t, kEchoBytes> received{};
  for (uint8_t& byte : received) byte = static_cast<uint8_t>(ReadByte(state));
  for (uint8_t byte : received) SendCommand(state, byte);
  WaitSeconds(state, 1);
  if (ReadByte(state) != BYTE_REFUSE) return true;
  PrintMessageFormatted(state, "ErrorCode_1\n");
  return false;
}

bool ReadDeviceIdentity(UpgradeState& state) {
  IdentityReply reply{};
  if (!ReadIdentityReply(state, reply)) {
    PrintMessageFormatted(state, "ErrorCode_2\n");
    return false;
  }
  DeviceIdentity& identity = state.device.deviceIdentity;
  identity = DecodeIdentityReply(reply);
  state.device.ProtocolGeneration = GenerationForBootLoader(identity.bootLoaderMajor, identity.bootLoaderMinor);
  return true;
}

}  // namespace zr90
