// The device's two protocol generations: which BootLoader speaks which, and
// what sets them apart in the SPI flash phase and the BootLoader phase, as
// one constant row per generation. The generation is chosen once, from the
// identity; the phases read its row (RulesFor) and hold no generation
// branches of their own.
#pragma once

#include <cstdint>

#include "base/single_precision.h"

namespace zr90 {

/// How one phase sends its 256-byte blocks to one generation of the device.
struct BlockRules {
  uint8_t sumBytes;                // 1: the block sum's low byte; 2: 16 bits, high byte first
  uint32_t sumByteLimitSeconds;    // each sum byte; 0: waited for without limit
  uint8_t missingSumFailureCount;  // failureCount after a missing sum byte (0: no such case)
  bool missingSumRaisesOurs;       // a missing byte raises our sum, not the device's, by one
  uint8_t rejectionLimit;          // rejections before the phase gives up; 0: resends for ever
  bool givesUpWhenGone;            // a port gone away ends the resends
  bool abortsOnGiveUp;             // BYTE_ABORT tells the device that the phase gave up
  bool reportsGiveUp;              // "ErrorCode_18" with both sums when giving up
  bool showsRejectedSums;          // a rejected attempt's sums are printed before its code
  uint8_t rejectionCode;           // the "ErrorCode_" number of a rejected attempt
  bool pausesBeforeResend;         // a short pause before each resend
  bool waitsKeyOnWriteError;       // a failed block write waits for a key
  uint32_t confirmLimitSeconds;    // the byte confirming each block; 0: no such byte
};

struct GenerationRules {
  uint32_t eraseLimitSeconds;  // 0: the link's time limits are off until the erase echo
  BlockRules spiBlocks;        // the image section of Phase-1
  BlockRules bootBlocks;       // Phase-3
  bool checksImageSum;         // Phase-3 ends with the device's 32-bit sum of the stored image
};

inline constexpr GenerationRules kGeneration1Rules{
    .eraseLimitSeconds = 0,
    .spiBlocks = {.sumBytes = 1,
                  .sumByteLimitSeconds = 0,
                  .missingSumFailureCount = 0,
                  .missingSumRaisesOurs = false,
                  .rejectionLimit = 0,
                  .givesUpWhenGone = true,
                  .abortsOnGiveUp = false,
                  .reportsGiveUp = false,
                  .showsRejectedSums = false,
                  .rejectionCode = 15,
                  .pausesBeforeResend = true,
                  .waitsKeyOnWriteError = true,
                  .confirmLimitSeconds = 0},
    .bootBlocks = {.sumBytes = 1,
                   .sumByteLimitSeconds = 0,
                   .missingSumFailureCount = 0,
                   .missingSumRaisesOurs = false,
                   .rejectionLimit = 10,
                   .givesUpWhenGone = true,
                   .abortsOnGiveUp = true,
                   .reportsGiveUp = true,
                   .showsRejectedSums = false,
                   .rejectionCode = 17,
                   .pausesBeforeResend = true,
                   .waitsKeyOnWriteError = false,
                   .confirmLimitSeconds = 0},
    .checksImageSum = false,
};

inline constexpr GenerationRules kGeneration2Rules{
    .eraseLimitSeconds = 60,
    .spiBlocks = {.sumBytes = 2,
                  .sumByteLimitSeconds = 60,
                  .missingSumFailureCount = 19,
                  .missingSumRaisesOurs = true,
                  .rejectionLimit = 10,
                  .givesUpWhenGone = false,
                  .abortsOnGiveUp = false,
                  .reportsGiveUp = true,
                  .showsRejectedSums = true,
                  .rejectionCode = 15,
                  .pausesBeforeResend = false,
                  .waitsKeyOnWriteError = false,
                  .confirmLimitSeconds = 30},
    .bootBlocks = {.sumBytes = 2,
                   .sumByteLimitSeconds = 5,
                   .missingSumFailureCount = 50,
                   .missingSumRaisesOurs = false,
                   .rejectionLimit = 10,
                   .givesUpWhenGone = true,
                   .abortsOnGiveUp = true,
                   .reportsGiveUp = true,
                   .showsRejectedSums = false,
                   .rejectionCode = 17,
                   .pausesBeforeResend = false,
                   .waitsKeyOnWriteError = false,
                   .confirmLimitSeconds = 60},
    .checksImageSum = true,
};

/// BootLoaders up to this version speak generation 1, later ones generation 2.
inline constexpr float kLastGenerationOneBootLoader = 1.2f;

/// The generation of a device with this BootLoader: the minor number is
/// scaled by exactly one tenth in single precision (1.10 counts as 2.0).
inline uint8_t GenerationForBootLoader(uint32_t major, uint32_t minor) {
  const float scaledMinor = StoreSingle(static_cast<double>(minor) * 0.1);
  const float version = StoreSingle(static_cast<double>(major) + scaledMinor);
  return version <= kLastGenerationOneBootLoader ? 1 : 2;
}

/// The rules of a generation; anything but 1 is the later generation.
constexpr const GenerationRules& RulesFor(uint8_t generation) {
  return generation == 1 ? kGeneration1Rules : kGeneration2Rules;
}

}  // namespace zr90
