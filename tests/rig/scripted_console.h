// The console of every in-process test: keeps everything written, also write
// by write with the virtual time of each, hands out keys from a queue and
// reports the end of input (-1) once the queue is empty; it keeps the run's
// endings and device waits as the page would be told them. A hook, when set,
// sees every write and key read (the reliability checks note the tool's
// activity with it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/console.h"
#include "tests/rig/virtual_clock.h"

namespace zr90::sim {

class ScriptedConsole final : public Console {
 public:
  struct Chunk {
    uint64_t atUs;  // 0 without a clock
    std::string text;
  };

  explicit ScriptedConsole(const VirtualClock* clock = nullptr) : clock_(clock) {}

  void Write(std::string_view text) override {
    output_.append(text);
    chunks_.push_back({NowUs(), std::string(text)});
    if (onUse_) onUse_();
  }
  int ReadKey() override {
    ++keyReads_;
    if (onUse_) onUse_();
    if (keys_.empty()) return -1;
    const int key = keys_.front();
    keys_.pop_front();
    return key;
  }

  void ShowEnding(RunEnding ending) override { endings_.push_back({ending, keyReads_, NowUs()}); }
  void ShowDeviceWriting(uint32_t waitMs) override { deviceWrites_.push_back({waitMs, NowUs()}); }

  /// Queues keys, one per character.
  void QueueKeys(std::string_view keys) {
    for (const char key : keys) keys_.push_back(static_cast<unsigned char>(key));
  }
  /// Queues one key as ReadKey gives it (a byte, or kKeyWithoutCharacter).
  void QueueKey(int key) { keys_.push_back(key); }
  /// Called after every write and at every key read.
  void OnEachUse(std::function<void()> hook) { onUse_ = std::move(hook); }

  const std::string& Output() const { return output_; }
  const std::vector<Chunk>& Chunks() const { return chunks_; }
  void ClearOutput() {
    output_.clear();
    chunks_.clear();
  }
  int KeyReads() const { return keyReads_; }

  struct ToldEnding {
    RunEnding ending;
    int keyReadsBefore;  // key reads made before it was told
    uint64_t atUs;
  };
  struct ToldDeviceWrite {
    uint32_t waitMs;
    uint64_t atUs;
  };
  const std::vector<ToldEnding>& Endings() const { return endings_; }
  const std::vector<ToldDeviceWrite>& DeviceWrites() const { return deviceWrites_; }
  size_t KeysLeft() const { return keys_.size(); }

 private:
  uint64_t NowUs() const { return clock_ != nullptr ? clock_->NowUs() : 0; }

  const VirtualClock* clock_;
  std::string output_;
  std::vector<Chunk> chunks_;
  std::deque<int> keys_;
  int keyReads_ = 0;
  std::vector<ToldEnding> endings_;
  std::vector<ToldDeviceWrite> deviceWrites_;
  std::function<void()> onUse_;
};

}  // namespace zr90::sim
