// A console for tests: keeps everything written, hands out keys from a queue
// and reports the end of input (-1) once the queue is empty.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "base/console.h"

namespace zr90::sim {

class ScriptedConsole final : public Console {
 public:
  void Write(std::string_view text) override { output_.append(text); }
  int ReadKey() override {
    ++keyReads_;
    if (keys_.empty()) return -1;
    const int key = static_cast<unsigned char>(keys_.front());
    keys_.pop_front();
    return key;
  }

  /// Queues keys, one per character.
  void QueueKeys(std::string_view keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }
  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  int KeyReads() const { return keyReads_; }
  size_t KeysLeft() const { return keys_.size(); }

 private:
  std::string output_;
  std::deque<char> keys_;
  int keyReads_ = 0;
};

}  // namespace zr90::sim
