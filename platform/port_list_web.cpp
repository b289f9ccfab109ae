// The granted ports, asked of the page afresh on every call.
#include <emscripten.h>

#include <string>
#include <string_view>

#include "platform/port_list.h"

namespace zr90 {
namespace {

// clang-format off
// Writes the names, one per line, into text (at most capacity bytes with the
// terminating zero); returns the length the whole list needs.
EM_ASYNC_JS(int, PageListPorts, (char* text, int capacity), {
  const names = (await Module.zr90.serial.listPorts()).join("\n");
  stringToUTF8(names, text, capacity);
  return lengthBytesUTF8(names);
});
// clang-format on

}  // namespace

std::vector<ListedPort> WebPortLister::ListPorts() {
  std::string text(256, '\0');
  for (;;) {
    const int needed = PageListPorts(text.data(), static_cast<int>(text.size()));
    if (needed < static_cast<int>(text.size())) {
      text.resize(static_cast<size_t>(needed));
      break;
    }
    text.resize(static_cast<size_t>(needed) + 1);
  }
  std::vector<ListedPort> ports;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string name(rest.substr(0, end));
    ports.push_back({name, name});
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ports;
}

}  // namespace zr90
