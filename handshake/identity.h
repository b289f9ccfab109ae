// The echo check and the identity reply that follow the port search: the
// device's serial number and versions, and from its BootLoader version the
// protocol generation of the SPI and BootLoader phases.
#pragma once

#include <array>
#include <cstdint>

namespace zr90 {

struct UpgradeState;
struct DeviceIdentity;

/// The fourteen bytes of the identity reply, as they came.
using IdentityReply = std::array<uint8_t, 14>;

/// Group masks of the identity reply, shared with the device.
inline constexpr uint8_t kIdentityMaskA = 0x3C;  // software version
inline constexpr uint8_t kIdentityMaskB = 0xA5;  // spare bytes, serial number
inline constexpr uint8_t kIdentityMaskC = 0x69;  // BootLoader version

/// False when the device refused, after "ErrorCode_1".
[[nodiscard]] bool EchoCheck(UpgradeState& state);

/// The serial number and versions a reply carries.
DeviceIdentity DecodeIdentityReply(const IdentityReply& reply);

/// The echo check and the identity reply once more, for a device that was
/// already upgraded in this run: false where a byte did not come or the
/// device refused, and nothing is printed or ended here.
bool QueryIdentityQuietly(UpgradeState& state, DeviceIdentity& identity);

/// Fills DeviceIdentity and ProtocolGeneration. False after "ErrorCode_2"
/// when a byte did not come in time or the port is gone, as for a refused
/// identity.
[[nodiscard]] bool ReadDeviceIdentity(UpgradeState& state);

}  // namespace zr90
