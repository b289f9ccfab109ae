// The console of the browser page: console_web.cpp.
#pragma once

#include <string_view>

#include "base/console.h"

namespace zr90 {

/// The page's screen, keys and status line. Texts (ASCII or Big5) are shown as UTF-8; a
/// key comes from the keyboard or the page's key buttons.
class WebConsole final : public Console {
 public:
  void Write(std::string_view text) override;
  int ReadKey() override;
  void ShowEnding(RunEnding ending) override;
  void ShowDeviceWriting(uint32_t waitMs) override;
};

}  // namespace zr90
