// Virtual serial ports: reads move the virtual clock to the device's next
// answer or to the end of the wait; writes hand each byte to the device at
// the current virtual time. Link faults are applied per direction by the
// index of the byte the sender put on the line.
#include "tests/rig/sim_port.h"

#include <algorithm>
#include <cstdio>

namespace zr90::sim {

namespace {

// A vanished port reports this code from ConfigureLine and Write, and a failing Deliver inside
// Write sets it too.
constexpr uint32_t kErrorNotReady = 21;        // what a vanished port reports
constexpr uint64_t kGoneReadCostUs = 1000;     // a read of a gone port returns at once, in about 1 ms
constexpr uint32_t kSearchSetCapMs = 1000;     // one call of an endless read comes back empty after this
constexpr uint32_t kShortestWaitMs = 1;        // an empty read always lets time move on

// A set with both total-timeout terms zero counts as endless, so ReadOne caps one call at
// kSearchSetCapMs and virtual time still moves on.
bool EndlessRead(const CommTimeouts& t) {
  return t.readTotalTimeoutConstant == 0 && t.readTotalTimeoutMultiplier == 0;
}

// Every read and write field is compared, so SetTimeouts fails only on an exact match with
// kSearchTimeouts or kLinkTimeouts; a set that differs in one field passes.
bool SameSet(const CommTimeouts& a, const CommTimeouts& b) {
  return a.readIntervalTimeout == b.readIntervalTimeout &&
         a.readTotalTimeoutMultiplier == b.readTotalTimeoutMultiplier &&
         a.readTotalTimeoutConstant == b.readTotalTimeoutConstant &&
         a.writeTotalTimeoutMultiplier == b.writeTotalTimeoutMultiplier &&
         a.writeTotalTimeoutConstant == b.writeTotalTimeoutConstant;
}

}  // namespace

// With a null device PullOne never yields a byte and DeliverNow only records the transcript.
SimLink::SimLink(VirtualClock& clock, Zr90Device* device) : clock_(clock), device_(device) {}

// The link counts as gone in three ways: the cable was pulled or a GoneFrom fault was met on the
// way to the device (gone_), the device is absent at this virtual time, or the clock has reached
// the arrival time of a GoneFrom byte on the way to the tool.
bool SimLink::Gone() const {
  return gone_ || (device_ != nullptr && !device_->PresentAt(clock_.NowUs())) ||
         (goneAtUs_ && *goneAtUs_ <= clock_.NowUs());
}

// A restart differs from a vanish in that the device is absent now but not gone for good;
// SimOpener hides such a port from the list and from Open.
bool SimLink::Restarting() const {
  return device_ != nullptr && !device_->Vanished() && !device_->PresentAt(clock_.NowUs());
}

// These are counted up to the current virtual time, and SimPort compares the count with the one it
// took at open to notice a restart in between.
uint32_t SimLink::Restarts() const { return device_ == nullptr ? 0 : device_->RestartsBy(clock_.NowUs()); }

std::vector<uint8_t> SimLink::BytesSent(LinkDirection direction) const {
  std::vector<uint8_t> bytes;
  for (const TranscriptEntry& e : transcript_) {
    if (e.direction == direction) bytes.push_back(e.byte);
  }
  return bytes;
}

// Integer division splits seconds from microseconds, so 12345678 us prints as "    12.345678"; 48
// bytes hold one such line.
std::string SimLink::TranscriptText() const {
  std::string text;
  char line[48];
  for (const TranscriptEntry& e : transcript_) {
    std::snprintf(line, sizeof line, "%6llu.%06llu %c %02X\n",
                  static_cast<unsigned long long>(e.atUs / 1'000'000),
                  static_cast<unsigned long long>(e.atUs % 1'000'000),
                  e.direction == LinkDirection::ToDevice ? '>' : '<', e.byte);
    text += line;
  }
  return text;
}

// This returns the first fault that matches both direction and index, so a second fault at the
// same index is never applied.
const LinkFault* SimLink::FaultAt(LinkDirection direction, uint64_t index) const {
  for (const LinkFault& f : faults) {
    if (f.direction == direction && f.index == index) return &f;
  }
  return nullptr;
}

// The device's earliest answer is fetched, and its index is used up whatever happens to it, so
// fault indices count bytes the device sent, not bytes that arrive. A byte at a SilentFrom index
// and every byte after it return true without being queued, which lets Pull keep draining the
// device.
bool SimLink::PullOne() {
  if (goneAtUs_ || device_ == nullptr) return false;
  const std::optional<uint64_t> at = device_->NextOutputTime();
  if (!at) return false;
  uint8_t byte = 0;
  device_->PopOutput(*at, byte);
  const LinkFault* f = FaultAt(LinkDirection::ToTool, toToolIndex_++);
  if (f != nullptr && f->kind == LinkFaultKind::SilentFrom) silentToTool_ = true;
  if (silentToTool_) return true;
  if (f == nullptr) {
    toTool_.emplace_back(*at, byte);
    return true;
  }
  switch (f->kind) {
    case LinkFaultKind::Drop: break;
    case LinkFaultKind::Change:
      // Without a value, 0x41 arrives as 0x1B (0x41 XOR 0x5A).
      toTool_.emplace_back(*at, f->value ? *f->value : static_cast<uint8_t>(byte ^ 0x5A));
      break;
    case LinkFaultKind::Duplicate:
      toTool_.emplace_back(*at, byte);
      toTool_.emplace_back(*at, byte);
      break;
    case LinkFaultKind::Insert:
      // The inserted byte goes first and shares the original byte's arrival time.
      toTool_.emplace_back(*at, f->value.value_or(0));
      toTool_.emplace_back(*at, byte);
      break;
    // The byte itself is lost, and its arrival time becomes the moment the link counts as gone, so
    // Gone and ReadOne see the pull then rather than now.
    case LinkFaultKind::GoneFrom: goneAtUs_ = *at; break;
    case LinkFaultKind::SilentFrom: break;
  }
  return true;
}

// Pulling stops as soon as one byte is queued, so faults are applied only as far as the next read
// needs. A dropped or silenced answer makes it go on to the following one.
void SimLink::Pull() {
  while (toTool_.empty() && PullOne()) {
  }
}

// Every answer the device has due by nowUs is pulled first. Then only queued bytes whose arrival
// is not later than nowUs are counted, so a byte queued earlier for a later time is left out.
size_t SimLink::ArrivedBy(uint64_t nowUs) {
  while (device_ != nullptr && device_->NextOutputTime().value_or(UINT64_MAX) <= nowUs && PullOne()) {
  }
  size_t arrived = 0;
  for (const auto& [atUs, byte] : toTool_) arrived += atUs <= nowUs ? 1 : 0;
  return arrived;
}

std::optional<uint64_t> SimLink::NextArrival() {
  Pull();
  if (toTool_.empty()) return std::nullopt;
  return toTool_.front().first;
}

// The byte is recorded at the current virtual time, after faults, so the transcript shows what
// reached the device, duplicates and changed bytes included.
void SimLink::DeliverNow(uint8_t byte) {
  transcript_.push_back({clock_.NowUs(), LinkDirection::ToDevice, byte});
  if (device_ != nullptr) device_->Receive(byte, clock_.NowUs());
}

// The index counts every byte the tool offers, even dropped or silenced ones. Unlike the
// tool-bound direction, GoneFrom marks the link gone at once and makes Write fail, with only the
// bytes before it counted as written.
bool SimLink::Deliver(uint8_t byte) {
  const LinkFault* f = FaultAt(LinkDirection::ToDevice, toDeviceIndex_++);
  if (f != nullptr && f->kind == LinkFaultKind::SilentFrom) silentToDevice_ = true;
  if (f != nullptr && f->kind == LinkFaultKind::GoneFrom) {
    gone_ = true;
    return false;
  }
  if (silentToDevice_) return true;
  if (f == nullptr) {
    DeliverNow(byte);
    return true;
  }
  switch (f->kind) {
    case LinkFaultKind::Drop: break;
    case LinkFaultKind::Change:
      DeliverNow(f->value ? *f->value : static_cast<uint8_t>(byte ^ 0x5A));
      break;
    case LinkFaultKind::Duplicate:
      DeliverNow(byte);
      DeliverNow(byte);
      break;
    case LinkFaultKind::Insert:
      DeliverNow(f->value.value_or(0));
      DeliverNow(byte);
      break;
    case LinkFaultKind::SilentFrom:
    case LinkFaultKind::GoneFrom: break;
  }
  return true;
}

// Open handles are counted so that SimOpener refuses a second open as busy. If the device
// restarted since the last open, answers still queued from before the restart are discarded.
SimPort::SimPort(std::shared_ptr<SimLink> link) : link_(std::move(link)), restartsAtOpen_(link_->Restarts()) {
  ++link_->openPorts_;
  ++link_->opens_;
  if (restartsAtOpen_ != link_->restartsSeen_) {
    link_->toTool_.clear();
    link_->restartsSeen_ = restartsAtOpen_;
  }
}

// A handle opened before a restart stays gone even after the device is back, so the tool must open
// the port again.
bool SimPort::Gone() const { return link_->Gone() || link_->Restarts() != restartsAtOpen_; }

SimPort::~SimPort() { --link_->openPorts_; }

// A gone port reports the not-ready code; otherwise configErrorCode is reported. baudRate_ changes
// only on success.
bool SimPort::ConfigureLine(uint32_t baudRate) {
  if (link_->failConfigureLine || Gone()) {
    lastError_ = Gone() ? kErrorNotReady : link_->configErrorCode;
    return false;
  }
  baudRate_ = baudRate;
  return true;
}

// Only the search set or the link set can fail, each by its own flag; any other set is accepted
// and stored.
bool SimPort::SetTimeouts(const CommTimeouts& timeouts) {
  if ((link_->failSearchTimeouts && SameSet(timeouts, kSearchTimeouts)) ||
      (link_->failLinkTimeouts && SameSet(timeouts, kLinkTimeouts))) {
    lastError_ = link_->configErrorCode;
    return false;
  }
  timeouts_ = timeouts;
  return true;
}

// The read is settled by jumping the clock to the earliest of three moments: the port going away,
// the next answer, or the deadline. Example: at 5 s, with a 200 ms wait and the next byte due at
// 5.05 s, the clock moves to 5.05 s and the byte is returned and logged.
ReadResult SimPort::ReadOne(uint32_t maxWaitMs) {
  VirtualClock& clock = link_->clock_;
  if (Gone()) {
    clock.Advance(kGoneReadCostUs);
    return {};
  }
  uint32_t waitMs = maxWaitMs;
  if (maxWaitMs == kWaitAsConfigured) {
    waitMs = EndlessRead(timeouts_) ? kSearchSetCapMs : timeouts_.readTotalTimeoutConstant;
  }
  waitMs = std::max(waitMs, kShortestWaitMs);
  const uint64_t deadline = clock.NowUs() + uint64_t{waitMs} * 1000;
  const std::optional<uint64_t> arrival = link_->NextArrival();
  // The port goes away at the sooner of a GoneFrom time and the device's next restart.
  std::optional<uint64_t> goneAtUs = link_->goneAtUs_;
  if (link_->device_ != nullptr) {
    const std::optional<uint64_t> restartUs = link_->device_->NextRestartAfter(clock.NowUs());
    if (restartUs && (!goneAtUs || *restartUs < *goneAtUs)) goneAtUs = restartUs;
  }
  // Going away within the wait wins only when it comes strictly before the next byte; a byte due
  // at the same moment is still read.
  if (goneAtUs && *goneAtUs <= deadline && (!arrival || *goneAtUs < *arrival)) {
    clock.AdvanceTo(*goneAtUs);
    return {};
  }
  if (!arrival || *arrival > deadline) {
    clock.AdvanceTo(deadline);
    return {};
  }
  clock.AdvanceTo(*arrival);
  const uint8_t byte = link_->toTool_.front().second;
  link_->toTool_.pop_front();
  link_->transcript_.push_back({clock.NowUs(), LinkDirection::ToTool, byte});
  return {1, byte};
}

// A failing call still delivers up to failedCallTakes bytes before it reports failure. Example:
// with failingCalls at 1 and failedCallTakes at 3, a 10-byte write delivers 3 bytes and returns
// false with 3 written. The next call then takes at most maxBytesPerCall.
WriteResult SimPort::Write(std::span<const uint8_t> bytes) {
  WriteBehaviour& w = link_->writes;
  if (Gone()) {
    lastError_ = kErrorNotReady;
    link_->clock_.Advance(w.failedCallCostUs);
    return {false, 0};
  }
  bool fail = w.failAlways;
  // failAlways leaves the failingCalls count untouched.
  if (!fail && w.failingCalls > 0) {
    --w.failingCalls;
    fail = true;
  }
  const size_t take = std::min(bytes.size(), fail ? w.failedCallTakes : w.maxBytesPerCall);
  size_t written = 0;
  while (written < take) {
    if (!link_->Deliver(bytes[written])) {
      lastError_ = kErrorNotReady;
      return {false, written};
    }
    ++written;
  }
  if (fail) {
    lastError_ = w.errorCode;
    link_->clock_.Advance(w.failedCallCostUs);
    return {false, written};
  }
  return {true, written};
}

void SimPort::DiscardPending() {
  // Only what has reached the PC by now is dropped; answers still on their
  // way arrive later.
  const uint64_t now = link_->clock_.NowUs();
  // Going through NextArrival applies the faults to each discarded byte just as they are applied
  // to a read one.
  for (;;) {
    const std::optional<uint64_t> arrival = link_->NextArrival();
    if (!arrival || *arrival > now) return;
    link_->toTool_.pop_front();
  }
}

// A gone port reports zero even when bytes were queued before it went.
size_t SimPort::BytesWaiting() {
  if (Gone()) return 0;
  return link_->ArrivedBy(link_->clock_.NowUs());
}

bool SimPort::IsGone() const { return Gone(); }

SimOpener::SimOpener(VirtualClock& clock) : clock_(clock) {}

// The reference points at the heap-held SimLink, not into entries_, so it stays valid as more
// ports are added. Faults set on it last across opens, because every SimPort shares the same link.
SimLink& SimOpener::AddDevicePort(const std::string& name, const std::string& path,
                                  Zr90Device& device, uint64_t appearAtUs) {
  entries_.push_back({{name, path}, PortKind::Device, appearAtUs, std::nullopt,
                      std::make_shared<SimLink>(clock_, &device), ""});
  return *entries_.back().link;
}

SimLink& SimOpener::AddSilentPort(const std::string& name, const std::string& path,
                                  uint64_t appearAtUs) {
  entries_.push_back({{name, path}, PortKind::Silent, appearAtUs, std::nullopt,
                      std::make_shared<SimLink>(clock_, nullptr), ""});
  return *entries_.back().link;
}

// No link is made for these kinds, since Open returns their error before any link is used.
void SimOpener::AddPort(const std::string& name, const std::string& path, PortKind kind,
                        uint64_t appearAtUs) {
  entries_.push_back({{name, path}, kind, appearAtUs, std::nullopt, nullptr,
                      kind == PortKind::PermissionDenied ? "dialout" : ""});
}

// The group is set on every entry with that path, including earlier entries of a device that came
// back.
void SimOpener::SetGroupToJoin(const std::string& path, const std::string& group) {
  for (Entry& e : entries_) {
    if (e.port.path == path) e.groupToJoin = group;
  }
}

// An entry that already has a vanish time keeps it, and an entry added after this call is not
// affected.
void SimOpener::RemovePortAt(const std::string& path, uint64_t atUs) {
  for (Entry& e : entries_) {
    if (e.port.path == path && !e.vanishAtUs) e.vanishAtUs = atUs;
  }
}

// A path added again (a device that came back) names its newest entry
// while that one is visible.
const SimOpener::Entry* SimOpener::Find(const std::string& path) const {
  // When no entry for the path is visible, this falls back to the first one. Example: one entry
  // removed at 2 s and another appearing at 3 s. At 2.5 s the first is found and Open reports not
  // found; at 3 s the second is found.
  const Entry* found = nullptr;
  for (const Entry& e : entries_) {
    if (e.port.path != path) continue;
    if (found == nullptr || IsVisible(e)) found = &e;
  }
  return found;
}

// A device port is hidden while its device restarts, even inside its appear and vanish window.
bool SimOpener::IsVisible(const Entry& entry) const {
  const uint64_t now = clock_.NowUs();
  return entry.appearAtUs <= now && (!entry.vanishAtUs || now < *entry.vanishAtUs) &&
         !(entry.link && entry.link->Restarting());
}

SimLink* SimOpener::Link(const std::string& path) {
  const Entry* e = Find(path);
  return e == nullptr ? nullptr : e->link.get();
}

// Every attempt is recorded first. The checks then run in order: not visible, the kind's own
// error, link gone, already open. Only after all of them is a new SimPort created, sharing the
// entry's link.
OpenResult SimOpener::Open(const std::string& path) {
  attempts_.push_back(path);
  const Entry* e = Find(path);
  if (e == nullptr || !IsVisible(*e)) return {nullptr, OpenError::NotFound, 2};
  switch (e->kind) {
    case PortKind::Absent: return {nullptr, OpenError::NotFound, 2};
    case PortKind::PermissionDenied: return {nullptr, OpenError::PermissionDenied, 5};
    case PortKind::Busy: return {nullptr, OpenError::Busy, 32};
    case PortKind::NotSerial: return {nullptr, OpenError::NotSerial, 1};
    case PortKind::Broken: return {nullptr, OpenError::Other, 31};
    case PortKind::Device:
    case PortKind::Silent: break;
  }
  if (e->link->Gone()) return {nullptr, OpenError::NotFound, 2};
  if (e->link->IsOpen()) return {nullptr, OpenError::Busy, 32};  // opened without sharing
  return {std::make_unique<SimPort>(e->link), OpenError::None, 0};
}

std::string SimOpener::GroupToJoin(const std::string& path) {
  const Entry* e = Find(path);
  return e == nullptr ? "" : e->groupToJoin;
}

std::vector<ListedPort> SimOpener::Visible() const {
  std::vector<ListedPort> ports;
  for (const Entry& e : entries_) {
    if (IsVisible(e)) ports.push_back(e.port);
  }
  return ports;
}

}  // namespace zr90::sim
