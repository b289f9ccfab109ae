// Bytes of the device protocol shared by several exchanges. Opcodes that
// belong to one phase live with that phase.
#pragma once

#include <array>
#include <cstdint>

namespace zr90 {

inline constexpr uint8_t BYTE_OK = 0xAA;      // hello, yes, block accepted
inline constexpr uint8_t BYTE_FAIL = 0xEE;    // no, block rejected, phase failed
inline constexpr uint8_t BYTE_DONE = 0xFD;    // phase finished
inline constexpr uint8_t PHASE_SPI = 0xF1;    // Phase-1 follows
inline constexpr uint8_t PHASE_APP = 0xF2;    // Phase-2 follows
inline constexpr uint8_t PHASE_BOOT = 0xF3;   // Phase-3 follows
inline constexpr uint8_t SKIP_SPI = 0x1F;     // Phase-1 not run
inline constexpr uint8_t SKIP_APP = 0x2F;     // Phase-2 not run
inline constexpr uint8_t SKIP_BOOT = 0x3F;    // Phase-3 not run
inline constexpr uint8_t BYTE_REFUSE = 0xDD;  // device refuses the echo check
inline constexpr uint8_t BYTE_ABORT = 0xEA;   // the tool gives up on the phase
inline constexpr std::array<uint8_t, 3> HELLO_REPLY{0x55, 0xAA, 0x99};

}  // namespace zr90
