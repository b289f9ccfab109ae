// The fixed port list of the --port option.
#include "base/port_list.h"

namespace zr90 {

FixedPortLister::FixedPortLister(const std::vector<std::string>& pathsInTryOrder) {
  ports_.reserve(pathsInTryOrder.size());
  for (auto it = pathsInTryOrder.rbegin(); it != pathsInTryOrder.rend(); ++it) {
    ports_.push_back(ListedPort{*it, *it});
  }
}

std::vector<ListedPort> FixedPortLister::ListPorts() { return ports_; }

}  // namespace zr90
