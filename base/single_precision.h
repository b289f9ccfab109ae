// Versions and percentages are computed in single precision with every
// intermediate result rounded to single precision in a stated order. Storing
// through a volatile float keeps the compiler from carrying an intermediate in
// a wider register, whatever the target's floating-point unit.
#pragma once

namespace zr90 {

inline float StoreSingle(double value) {
  volatile float stored = static_cast<float>(value);
  return stored;
}

}  // namespace zr90
