// Text between the tool's narrow strings and the wide (UTF-16) strings of
// the system's W calls, in the code page the caller names: the ANSI code
// page for what the command line gave, UTF-8 for paths the tool keeps in
// UTF-8. Windows files only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace zr90 {

/// Empty for an empty text and for one that does not convert; with
/// MB_ERR_INVALID_CHARS in flags, bytes not valid in the code page do not.
inline std::wstring WideText(std::string_view text, UINT codePage, DWORD flags = 0) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(codePage, flags, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(codePage, flags, text.data(), length, out.data(), needed) != needed) return {};
  return out;
}

/// Empty for an empty text and for one that does not convert.
inline std::string NarrowText(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int needed = WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, out.data(), needed, nullptr, nullptr) != needed) return {};
  return out;
}

}  // namespace zr90
