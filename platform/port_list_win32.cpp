// The Windows port list: the values of HARDWARE\DEVICEMAP\SERIALCOMM under
// HKEY_LOCAL_MACHINE, opened read-only, in the registry's index order. The
// value names are the drivers' device names (\Device\Serial0, ...); their
// string data are the port names that are opened.
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/port_list.h"
#include "platform/wide_text_win32.h"

namespace zr90 {
namespace {

class OpenKey {
 public:
  OpenKey(HKEY root, const std::wstring& path) {
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Value names in index order. A value added while the names are read may
// need a longer buffer; the same index is then asked again.
std::vector<std::wstring> ValueNames(HKEY key) {
  std::vector<std::wstring> names;
  DWORD longest = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &longest, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS) {
    return names;
  }
  std::wstring buffer(static_cast<size_t>(longest) + 1, L'\0');
  for (DWORD index = 0;;) {
    DWORD length = static_cast<DWORD>(buffer.size());
    const LONG status = RegEnumValueW(key, index, buffer.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA && buffer.size() < 32768) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(buffer.data(), length);
    ++index;
  }
  return names;
}

// The value's string data; empty when it holds no string.
std::wstring StringData(HKEY key, const std::wstring& name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  // The stored data may or may not end in a terminating zero.
  data.resize(bytes / sizeof(wchar_t));
  while (!data.empty() && data.back() == L'\0') data.pop_back();
  return data;
}

}  // namespace

RegistryPortLister::RegistryPortLister(RegistryRoot root, std::wstring keyPath)
    : root_(root), keyPath_(std::move(keyPath)) {}

std::vector<ListedPort> RegistryPortLister::ListPorts() {
  std::vector<ListedPort> ports;
  const OpenKey key(root_ == RegistryRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, keyPath_);
  if (key.get() == nullptr) return ports;
  for (const std::wstring& valueName : ValueNames(key.get())) {
    std::string name = NarrowText(StringData(key.get(), valueName), CP_ACP);
    std::string path = RegistryPortPath(name);
    ports.push_back(ListedPort{std::move(name), std::move(path)});
  }
  return ports;
}

}  // namespace zr90
