// The console in the browser: the page. Texts arrive as ASCII or Big5 and
// are shown as UTF-8; keys come from the keyboard or the page's buttons.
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
// clang-format on

}  // namespace

void WebConsole::Write(std::string_view text) {
  const std::string shown = Big5ToUtf8(text);
  PageShowText(shown.c_str(), static_cast<int>(shown.size()));
}

int WebConsole::ReadKey() { return PageReadKey(); }

}  // namespace zr90
