// The Linux port list: serial ttys with hardware behind them, from sysfs.
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/port_list.h"

namespace zr90 {
namespace {

namespace fs = std::filesystem;

struct SplitName {
  std::string_view stem;    // everything before the trailing digits
  std::string_view number;  // the trailing digits without leading zeros
};

// Trailing digits are stripped of leading zeros but keep at least one, so "ttyS007" splits into
// "ttyS" and "7", "ttyS0" keeps "0", and a name without digits gets an empty number.
SplitName Split(std::string_view name) {
  size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  std::string_view number = name.substr(digits);
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  return {name.substr(0, digits), number};
}

bool DeviceNameLess(const std::string& a, const std::string& b) {
  const SplitName left = Split(a);
  const SplitName right = Split(b);
  if (left.stem != right.stem) return left.stem < right.stem;
  // With no leading zeros, fewer digits means a smaller value: "2" comes before "10".
  if (left.number.size() != right.number.size()) return left.number.size() < right.number.size();
  if (left.number != right.number) return left.number < right.number;
  // Equal values written differently, such as "ttyS07" and "ttyS7", fall back to the whole name so
  // the order stays strict for std::sort.
  return a < b;
}

bool HasHardware(const fs::path& ttyEntry) {
  std::error_code error;
  const fs::path device = ttyEntry / "device";
  if (!fs::exists(device, error)) return false;
  const fs::path subsystem = fs::canonical(device / "subsystem", error);
  // When the subsystem link cannot be resolved, the entry still counts as hardware; only a
  // resolved "platform" excludes it.
  return error || subsystem.filename() != "platform";
}

}  // namespace

SysfsPortLister::SysfsPortLister(std::string sysRoot, std::string devRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

std::vector<ListedPort> SysfsPortLister::ListPorts() {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(fs::path(sysRoot_) / "class" / "tty", error);
  // An error opening or advancing the directory ends the scan and keeps the names already read.
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    if (HasHardware(entries->path())) names.push_back(entries->path().filename().string());
  }
  std::sort(names.begin(), names.end(), DeviceNameLess);

  std::vector<ListedPort> ports;
  ports.reserve(names.size());
  for (std::string& name : names) {
    std::string path = devRoot_ + "/" + name;
    ports.push_back(ListedPort{std::move(name), std::move(path)});
  }
  return ports;
}

}  // namespace zr90
