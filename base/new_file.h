// How creating a new file went: the station creates each run's log itself,
// and only where nothing is (each system's in platform/station_system.h, a
// fake in the tests).
#pragma once

namespace zr90 {

enum class NewFile {
  kCreated,
  kExists,  // something is there already: another name is taken
  kFailed,  // the folder is missing, full, or not writable
};

}  // namespace zr90
