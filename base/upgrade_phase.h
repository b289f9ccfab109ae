// The three transfer phases, in the order a run goes through them. Their
// numbers, 1 to 3, are what a run's record and the lines a device's run of
// many tells its parent show.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

namespace zr90 {

enum class UpgradePhase {
  kSpi = 1,   // the SPI flash sections (the software)
  kApp = 2,   // the App (the software)
  kBoot = 3,  // the BootLoader
};

inline constexpr std::array<UpgradePhase, 3> kUpgradePhases{UpgradePhase::kSpi, UpgradePhase::kApp,
                                                             UpgradePhase::kBoot};

constexpr int PhaseNumber(UpgradePhase phase) { return static_cast<int>(phase); }

/// The phase of a number 1 to 3; none for any other number.
constexpr std::optional<UpgradePhase> PhaseNumbered(int number) {
  if (number < PhaseNumber(UpgradePhase::kSpi) || number > PhaseNumber(UpgradePhase::kBoot)) return std::nullopt;
  return static_cast<UpgradePhase>(number);
}

/// One value for each phase, looked up by the phase.
template <typename T>
class PerPhase {
 public:
  T& operator[](UpgradePhase phase) { return values_[Index(phase)]; }
  const T& operator[](UpgradePhase phase) const { return values_[Index(phase)]; }

 private:
  static constexpr size_t Index(UpgradePhase phase) { return static_cast<size_t>(PhaseNumber(phase) - 1); }
  std::array<T, kUpgradePhases.size()> values_{};
};

}  // namespace zr90
