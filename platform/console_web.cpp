// The console in the browser: the page. Texts arrive as ASCII or Big5 and
// are shown as UTF-8; keys come from the keyboard or the page's buttons; the
// run's ending and the device's BootLoader wait go to the status line.
#include <emscripten.h>

#include <string>

#include "ui/big5.h"
#include "platform/console.h"

namespace zr90 {
namespace {

// clang-format off
EM_JS(void, PageShowText, (const char* utf8, int length), {
  Module.zr90.showText(UTF8ToString(utf8, length));
});
EM_ASYNC_JS(int, PageReadKey, (), { return await Module.zr90.readKey(); });
EM_JS(void, PageShowEnding, (const char* name, int length), {
  Module.zr90.showEnding(UTF8ToString(name, length));
});
EM_JS(void, PageShowDeviceWriting, (double waitMs), { Module.zr90.showDeviceWriting(waitMs); });
// clang-format on

}  // namespace

void WebConsole::Write(std::string_view text) {
  const std::string shown = Big5ToUtf8(text);
  PageShowText(shown.c_str(), static_cast<int>(shown.size()));
}

int WebConsole::ReadKey() { return PageReadKey(); }

void WebConsole::ShowEnding(RunEnding ending) {
  const std::string_view name = PageStateOf(ending);
  PageShowEnding(name.data(), static_cast<int>(name.size()));
}

void WebConsole::ShowDeviceWriting(uint32_t waitMs) { PageShowDeviceWriting(static_cast<double>(waitMs)); }

}  // namespace zr90
