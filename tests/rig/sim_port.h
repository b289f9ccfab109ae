// The in-process serial seam: named ports on a virtual clock, one of which
// may lead to the simulated ZR90. A SimLink is the line behind one name: it
// outlives the port objects the tool opens and closes, carries the
// transcript of both directions and the injected link faults (drop, change,
// duplicate or insert a byte, silence, a pulled cable).
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/port_list.h"
#include "base/serial_port.h"
#include "sim/device_model.h"
#include "tests/rig/virtual_clock.h"

namespace zr90::sim {

enum class LinkDirection { ToDevice, ToTool };

enum class LinkFaultKind {
  Drop,       // the byte is lost
  Change,     // the byte is replaced by value, or XOR 0x5A without one
  Duplicate,  // the byte arrives twice
  Insert,     // value (0x00 without one) arrives just before the byte
  SilentFrom, // this byte and all later ones in this direction are lost
  GoneFrom,   // the port goes away at this byte
};

struct LinkFault {
  LinkDirection direction = LinkDirection::ToDevice;
  uint64_t index = 0;  // 0-based count of bytes the sender put on the line
  LinkFaultKind kind = LinkFaultKind::Drop;
  std::optional<uint8_t> value;
};

struct TranscriptEntry {
  uint64_t atUs;
  LinkDirection direction;
  uint8_t byte;
};

/// How writes behave, to reach the partial-write and write-error paths.
struct WriteBehaviour {
  size_t maxBytesPerCall = std::numeric_limits<size_t>::max();
  uint32_t failingCalls = 0;     // the next this-many write calls fail...
  size_t failedCallTakes = 0;    // ...after taking this many bytes each
  bool failAlways = false;
  uint64_t failedCallCostUs = 1000;  // a failed write is not free
  uint32_t errorCode = 21;
};

class SimLink {
 public:
  SimLink(VirtualClock& clock, Zr90Device* device);  // device null: a silent port

  std::vector<LinkFault> faults;
  WriteBehaviour writes;
  bool failConfigureLine = false;
  bool failSearchTimeouts = false;
  bool failLinkTimeouts = false;
  uint32_t configErrorCode = 87;
  /// What the system's error code reads when read again later, if other
  /// calls have changed it since the failure.
  std::optional<uint32_t> errorCodeNow;

  /// The cable is pulled now.
  void PullCable() { gone_ = true; }
  /// Pulled, or the device is restarting now (its port absent).
  bool Gone() const;
  /// Restarts of the device begun by now.
  uint32_t Restarts() const;
  /// The device is restarting: its port is neither listed nor opened.
  bool Restarting() const;
  bool IsOpen() const { return openPorts_ > 0; }
  uint32_t Opens() const { return opens_; }

  const std::vector<TranscriptEntry>& Transcript() const { return transcript_; }
  /// Bytes of one direction, in order.
  std::vector<uint8_t> BytesSent(LinkDirection direction) const;
  /// "  12.345678 > AA" lines, one per byte (">" tool to device).
  std::string TranscriptText() const;

 private:
  friend class SimPort;
  friend class SimOpener;

  const LinkFault* FaultAt(LinkDirection direction, uint64_t index) const;
  /// Moves the device's next answer through the faults into toTool_; false
  /// when there is none.
  bool PullOne();
  /// Pulls until toTool_ holds a byte or the device has nothing more.
  void Pull();
  /// The bytes that have reached the PC by nowUs and are not yet read.
  size_t ArrivedBy(uint64_t nowUs);
  std::optional<uint64_t> NextArrival();
  /// Delivers one byte to the device; false when the port went away.
  bool Deliver(uint8_t byte);
  void DeliverNow(uint8_t byte);

  VirtualClock& clock_;
  Zr90Device* device_;
  bool gone_ = false;
  std::optional<uint64_t> goneAtUs_;
  bool silentToDevice_ = false;
  bool silentToTool_ = false;
  uint64_t toDeviceIndex_ = 0;
  uint64_t toToolIndex_ = 0;
  std::deque<std::pair<uint64_t, uint8_t>> toTool_;
  std::vector<TranscriptEntry> transcript_;
  uint32_t openPorts_ = 0;
  uint32_t opens_ = 0;
  uint32_t restartsSeen_ = 0;  // answers queued before a restart are lost with it
};

/// One open handle on a SimLink.
class SimPort final : public SerialPort {
 public:
  explicit SimPort(std::shared_ptr<SimLink> link);
  ~SimPort() override;
  SimPort(const SimPort&) = delete;
  SimPort& operator=(const SimPort&) = delete;

  bool ConfigureLine(uint32_t baudRate) override;
  bool SetTimeouts(const CommTimeouts& timeouts) override;
  ReadResult ReadOne(uint32_t maxWaitMs) override;
  WriteResult Write(std::span<const uint8_t> bytes) override;
  void DiscardPending() override;
  size_t BytesWaiting() override;
  bool IsGone() const override;
  uint32_t LastErrorCode() const override { return lastError_; }
  uint32_t ErrorCodeNow() const override { return link_->errorCodeNow.value_or(lastError_); }

  uint32_t BaudRate() const { return baudRate_; }
  const CommTimeouts& Timeouts() const { return timeouts_; }

 private:
  /// Gone with the link, or since the device restarted after the open.
  bool Gone() const;

  std::shared_ptr<SimLink> link_;
  uint32_t restartsAtOpen_ = 0;
  CommTimeouts timeouts_{};
  uint32_t baudRate_ = 0;
  uint32_t lastError_ = 0;
};

/// Broken: the open fails for a reason the user cannot act on.
enum class PortKind { Device, Silent, Absent, PermissionDenied, Busy, NotSerial, Broken };

/// Named ports as the system would show them; ports may appear or vanish at
/// a virtual time (a device plugged in during the search).
class SimOpener final : public SerialOpener {
 public:
  explicit SimOpener(VirtualClock& clock);

  SimLink& AddDevicePort(const std::string& name, const std::string& path, Zr90Device& device,
                         uint64_t appearAtUs = 0);
  SimLink& AddSilentPort(const std::string& name, const std::string& path, uint64_t appearAtUs = 0);
  /// Absent, PermissionDenied, Busy, NotSerial or Broken: listed, but the
  /// open fails so.
  void AddPort(const std::string& name, const std::string& path, PortKind kind,
               uint64_t appearAtUs = 0);
  /// The port leaves the list (and cannot be opened) from atUs on.
  void RemovePortAt(const std::string& path, uint64_t atUs);

  OpenResult Open(const std::string& path) override;
  /// "dialout" for ports listed as PermissionDenied unless set otherwise
  /// (empty: no group may read and write the node), else empty.
  std::string GroupToJoin(const std::string& path) override;
  void SetGroupToJoin(const std::string& path, const std::string& group);
  std::vector<ListedPort> Visible() const;
  /// Paths passed to Open, in order, failed opens included.
  const std::vector<std::string>& OpenAttempts() const { return attempts_; }
  SimLink* Link(const std::string& path);

 private:
  struct Entry {
    ListedPort port;
    PortKind kind;
    uint64_t appearAtUs;
    std::optional<uint64_t> vanishAtUs;
    std::shared_ptr<SimLink> link;
    std::string groupToJoin;
  };
  const Entry* Find(const std::string& path) const;
  bool IsVisible(const Entry& entry) const;

  VirtualClock& clock_;
  std::vector<Entry> entries_;
  std::vector<std::string> attempts_;
};

class SimPortLister final : public PortLister {
 public:
  explicit SimPortLister(const SimOpener& opener) : opener_(opener) {}
  std::vector<ListedPort> ListPorts() override { return opener_.Visible(); }

 private:
  const SimOpener& opener_;
};

}  // namespace zr90::sim
