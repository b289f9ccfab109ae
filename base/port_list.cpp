// The fixed port list of the --port option.
#include "base/port_list.h"

namespace zr90 {

FixedPortLister::FixedPortLister(const std::vector<std::string>& paths) {
  ports_.reserve(paths.size());
  for (const std::string& path : paths) ports_.push_back(ListedPort{path, path});
}

}  // namespace zr90
