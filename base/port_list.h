// The system's list of serial ports, in the system's own order (registry index
// order on Windows; device-name order of the serial devices with hardware
// behind them on Linux), and the rule that turns a listed name into the path
// that is opened.
#pragma once

#include <string>
#include <vector>

namespace zr90 {

struct ListedPort {
  std::string name;  // what the system lists, e.g. COM3 or ttyACM0
  std::string path;  // what is opened, e.g. \\.\COM10 or /dev/ttyACM0
};

class PortLister {
 public:
  virtual ~PortLister() = default;
  /// Reads the list afresh on every call (ports come and go during a search).
  virtual std::vector<ListedPort> ListPorts() = 0;
};

/// A fixed list of paths, tried in the order given (the --port option). The
/// search visits the list from its last entry to its first, so the stored
/// order is the reverse of the order given.
class FixedPortLister final : public PortLister {
 public:
  explicit FixedPortLister(const std::vector<std::string>& pathsInTryOrder);
  std::vector<ListedPort> ListPorts() override;

 private:
  std::vector<ListedPort> ports_;
};

}  // namespace zr90
