// Echo check and identity reply. A byte that does not come in time is
// reported by the read itself; neither exchange stops for it, so the run goes
// on with 0xFF in its place.
#include "handshake/identity.h"

#include <array>

#include "app/single_precision.h"
#include "app/upgrade_state.h"
#include "link/clock.h"
#include "link/link.h"
#include "link/protocol_bytes.h"
#include "ui/output.h"

namespace zr90 {
namespace {

constexpr size_t kEchoBytes = 4;
constexpr float kLastGenerationOneBootLoader = 1.2f;

uint8_t ReadUnmasked(UpgradeState& state, uint8_t mask) {
  return static_cast<uint8_t>(static_cast<uint8_t>(ReadByte(state)) ^ mask);
}

// Three bytes major (most significant first) and one byte minor.
void ReadVersion(UpgradeState& state, uint8_t mask, uint32_t& major, uint32_t& minor) {
  std::array<uint8_t, 4> bytes{};
  for (uint8_t& byte : bytes) byte = ReadUnmasked(state, mask);
  major = static_cast<uint32_t>(bytes[0]) << 16 | static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
  minor = bytes[3];
}

}  // namespace

void EchoCheck(UpgradeState& state) {
  SendCommand(state, BYTE_OK);
  std::array<uint8_t, kEchoBytes> received{};
  for (uint8_t& byte : received) byte = static_cast<uint8_t>(ReadByte(state));
  for (uint8_t byte : received) SendCommand(state, byte);
  WaitSeconds(state, 1);
  if (ReadByte(state) == BYTE_REFUSE) {
    PrintMessageFormatted(state, "ErrorCode_1\n");
    WaitWithoutEnd(state, ExitStatus::kRefused);
  }
}

void ReadDeviceIdentity(UpgradeState& state) {
  DeviceIdentity& identity = state.deviceIdentity;
  ReadVersion(state, kIdentityMaskA, identity.softwareMajor, identity.softwareMinor);
  std::array<uint8_t, 6> groupB{};
  for (uint8_t& byte : groupB) byte = ReadUnmasked(state, kIdentityMaskB);
  identity.serialNumber = static_cast<uint32_t>(groupB[2]) << 24 | static_cast<uint32_t>(groupB[3]) << 16 |
                          static_cast<uint32_t>(groupB[4]) << 8 | groupB[5];
  ReadVersion(state, kIdentityMaskC, identity.bootLoaderMajor, identity.bootLoaderMinor);
  state.ProtocolGeneration = GenerationForBootLoader(identity.bootLoaderMajor, identity.bootLoaderMinor);
}

uint8_t GenerationForBootLoader(uint32_t major, uint32_t minor) {
  const float scaledMinor = StoreSingle(static_cast<double>(minor) * 0.1);
  const float version = StoreSingle(static_cast<double>(major) + scaledMinor);
  return version <= kLastGenerationOneBootLoader ? 1 : 2;
}

}  // namespace zr90
