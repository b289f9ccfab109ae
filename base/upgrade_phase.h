// The three transfer phases by the numbers a run gives them: in its record,
// and in the lines a device's run of many tells its parent.
#pragma once

namespace zr90 {

inline constexpr int kSpiPhase = 1;   // the SPI flash sections (the software)
inline constexpr int kAppPhase = 2;   // the App (the software)
inline constexpr int kBootPhase = 3;  // the BootLoader

}  // namespace zr90
