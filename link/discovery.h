// Finding the device: every listed serial port is opened at 115200 baud and
// sent a one-byte hello; the port that answers HELLO_REPLY stays open with the
// link time-outs. The search is bounded by five seconds per listed port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zr90 {

struct UpgradeState;
class SerialPort;

inline constexpr uint32_t kSearchBaudRate = 115200;
inline constexpr uint32_t kSecondsPerListedPort = 5;
/// How long the probe waits for each byte of the hello reply. The device
/// answers at once; a silent port must not hold the search.
inline constexpr uint32_t kProbeReplySeconds = 1;

/// True with the device's port open in state.link.portHandle; false after
/// the failure screen (no device answered, or its port's time-outs could not
/// be set), which ends the run.
[[nodiscard]] bool FindDevicePort(UpgradeState& state);

/// Opens and configures one port; null (with portOpenFailed set) on failure.
std::unique_ptr<SerialPort> OpenPort(UpgradeState& state, const std::string& path, uint32_t baudRate);

/// True when the device on state.link.portHandle answered the hello; otherwise the
/// port has been closed.
bool ProbeDevice(UpgradeState& state);

/// Whole seconds from one local (minute, second) reading to another; the
/// search never lasts an hour, so crossing the hour counts on correctly.
uint32_t ElapsedLocalSeconds(int startMinute, int startSecond, int nowMinute, int nowSecond);

}  // namespace zr90
