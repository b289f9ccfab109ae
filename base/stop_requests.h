// The user's requests to stop a long-running mode (Ctrl-C, SIGTERM): each
// system's in platform/station_system.h, a timed fake in the tests.
#pragma once

namespace zr90 {

class StopRequests {
 public:
  virtual ~StopRequests() = default;
  /// How many stop requests have come so far.
  virtual int Count() = 0;
};

}  // namespace zr90
