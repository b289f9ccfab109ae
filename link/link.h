// The byte primitives every exchange is built from: one command byte out,
// one byte in under one of three kinds of limit, a wait of whole seconds, and
// a 256-byte block out. Limits are measured on the wrapping millisecond tick
// counter with strict comparisons; a time-out prints a numbered message
// (unless quietErrors) and raises linkFault.
#pragma once

#include <cstdint>
#include <span>

namespace zr90 {

struct UpgradeState;

inline constexpr uint32_t kSendLimitMs = 4000;    // one command byte
inline constexpr uint32_t kReadLimitMs = 60000;   // ReadByte
inline constexpr int kTimedOut = -1;

/// A batch run never waits or resends without end: this long with the device
/// silent where a read has no limit (the device erasing, a block's sum), or
/// rejecting one block over and over, counts as a pulled cable.
inline constexpr uint32_t kBatchStallLimitMs = 300000;

void SendCommand(UpgradeState& state, uint8_t byte);
int ReadByte(UpgradeState& state);
int ReadByteWithin(UpgradeState& state, uint32_t seconds);

/// Waits for a byte without limit. Returns -1 only when the port is gone
/// (the device vanished), which no limit could have changed. A batch run
/// takes 5 minutes of silence as a pulled cable: the port is closed.
int ReadByteNoLimit(UpgradeState& state);
void WaitSeconds(UpgradeState& state, uint32_t seconds);
void sendBuf(UpgradeState& state, std::span<const uint8_t> block, bool waitKeyOnError);

/// True in a batch run once more than kBatchStallLimitMs has passed since
/// startMs (a reading of the clock's tick counter); never in the default run.
bool BatchStalledSince(UpgradeState& state, uint32_t startMs);

/// From the first phase marker on, a byte that reaches the PC when no read
/// asked for one means the device answered out of step. It is looked for
/// before every write while watched; once seen, the exchanges stop (no byte
/// goes out, a read gives -1 at once, quietly) and the phase fails. Turning
/// the watch off lets the driver's BYTE_FAIL out.
void WatchForStrayBytes(UpgradeState& state, bool on);

/// True once a stray byte was seen while watched.
bool OutOfStep(const UpgradeState& state);

/// Looks at the port now (while watched): true, and out of step from now on,
/// when a byte waits that no read asked for.
bool StrayByteWaiting(UpgradeState& state);

/// A batch run gives the phase that starts now limitMs (0: no limit); past
/// it every exchange ends as on a pulled cable (EndBatchRunAsGone). The
/// default run has no deadline.
void ArmPhaseDeadline(UpgradeState& state, uint64_t limitMs);
void DisarmPhaseDeadline(UpgradeState& state);

/// Ends the batch run's exchanges as a pulled cable would: the port is
/// closed, ErrorCode_13 is reported once, and every later exchange fails at
/// once.
void EndBatchRunAsGone(UpgradeState& state);

/// True once the open port has been reported gone by the system.
bool LinkGone(const UpgradeState& state);

/// True once an exchange of the run has found its port gone and reported it
/// (ErrorCode_13), or a batch run has given up on its silent device: the
/// run ends as a pulled cable. A port that goes away after the run's last
/// exchange changes nothing the run did.
bool PortGoneNoticed(const UpgradeState& state);

}  // namespace zr90
