// Block scrambler. The key bytes are recomputed from the LinkKey at every
// call; the handshake does not change it during the phases.
#include "transfer/scrambler.h"

#include "base/upgrade_state.h"
#include "images/image_set.h"

namespace zr90 {
namespace {

// Any source other than kSourceApp selects the BootLoader image.
std::span<const uint8_t> SourceData(const UpgradeState& state, uint8_t source) {
  return source == kSourceApp ? state.images->app.data : state.images->bootLoader.data;
}

}  // namespace

void FetchBlock(UpgradeState& state, uint8_t source) {
  const std::span<const uint8_t> image = SourceData(state, source);
  const uint8_t k1 = state.device.linkKey.keyTable[firstKeyIndex];
  // One image byte is taken per blockBuffer byte, so the image must hold that many bytes from
  // imageOffset on.
  for (uint8_t& byte : state.transfer.blockBuffer) {
    byte = static_cast<uint8_t>(image[state.transfer.imageOffset] ^ k1);
    ++state.transfer.imageOffset;
  }
}

void MaskBlock(TransferState& transfer, const LinkKey& key) {
  // k2 is a key table byte XOR the low byte of one derived entry.
  const uint8_t k2 = static_cast<uint8_t>(key.keyTable[secondKeyIndex] ^
                                          (key.derivedBytes[derivedKeyIndex] & 0xFF));
  for (uint8_t& byte : transfer.blockBuffer) byte = static_cast<uint8_t>(byte ^ k2);
}

void SubstituteNibbles(TransferState& transfer) {
  for (uint8_t& byte : transfer.blockBuffer) {
    byte = static_cast<uint8_t>(nibbleTable[byte >> 4] << 4 | nibbleTable[byte & 0x0F]);
  }
}

// The two XORs could come in either order, but the substitution must come last, since the wire
// byte is the substitute of the XORed value; the senders then sum this prepared buffer, so the
// device checks the scrambled bytes.
void PrepareNextBlock(UpgradeState& state, uint8_t source) {
  FetchBlock(state, source);
  MaskBlock(state.transfer, state.device.linkKey);
  SubstituteNibbles(state.transfer);
}

}  // namespace zr90
