// The echo check and the identity reply that follow the port search: the
// device's serial number and versions, and from its BootLoader version the
// protocol generation of the SPI and BootLoader phases.
#pragma once

#include <cstdint>

namespace zr90 {

struct UpgradeState;

/// Group masks of the identity reply, shared with the device.
inline constexpr uint8_t kIdentityMaskA = 0x3C;  // software version
inline constexpr uint8_t kIdentityMaskB = 0xA5;  // spare bytes, serial number
inline constexpr uint8_t kIdentityMaskC = 0x69;  // BootLoader version

/// False when the device refused, after "ErrorCode_1".
[[nodiscard]] bool EchoCheck(UpgradeState& state);

/// Fills DeviceIdentity and ProtocolGeneration. False after "ErrorCode_2"
/// when a byte did not come in time or the port is gone, as for a refused
/// identity.
[[nodiscard]] bool ReadDeviceIdentity(UpgradeState& state);

}  // namespace zr90
