// The system's list of serial ports, in the system's own order (registry index
// order on Windows; device-name order of the serial devices with hardware
// behind them on Linux), and the rule that turns a listed name into the path
// that is opened.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zr90 {

struct ListedPort {
  std::string name;  // what the system lists, e.g. COM3 or ttyACM0
  std::string path;  // what is opened, e.g. \\.\COM10 or /dev/ttyACM0
};

/// The end of its list at which the search starts trying ports.
enum class SearchStart {
  kLastListed,   // a system's list: from its last entry to its first
  kFirstListed,  // a list the user gave: in the order given
};

class PortLister {
 public:
  virtual ~PortLister() = default;
  /// Reads the list afresh on every call (ports come and go during a search).
  virtual std::vector<ListedPort> ListPorts() = 0;
  virtual SearchStart SearchFrom() const { return SearchStart::kLastListed; }
};

/// Where in a list of `count` ports the search's `step`-th try goes. The
/// runs over many ports take their ports in this same order.
constexpr size_t SearchIndex(SearchStart from, size_t count, size_t step) {
  return from == SearchStart::kFirstListed ? step : count - 1 - step;
}

/// A fixed list of paths, tried in the order given (the --port option).
class FixedPortLister final : public PortLister {
 public:
  explicit FixedPortLister(const std::vector<std::string>& paths);
  std::vector<ListedPort> ListPorts() override { return ports_; }
  SearchStart SearchFrom() const override { return SearchStart::kFirstListed; }

 private:
  std::vector<ListedPort> ports_;
};

}  // namespace zr90
