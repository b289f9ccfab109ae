// The tool's own SHA-256: the FIPS 180 examples (one block, two blocks, a
// million bytes), the lengths at the edges of the padding (digests taken
// with Python's hashlib when this test was written), and the release the
// tests carry against the digests the build wrote down.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "images/carried_release.h"
#include "images/image_set.h"
#include "images/sha256.h"

namespace zr90 {
namespace {

std::string HexOf(std::string_view text) {
  return Sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

TEST(Sha256, Fips180Examples) {
  EXPECT_EQ(HexOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(HexOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(HexOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopq"
                  "rsmnopqrstnopqrstu"),
            "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
  EXPECT_EQ(HexOf(std::string(1'000'000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// 55 bytes leave just room for the 0x80 byte and the length; 56 do not.
TEST(Sha256, LengthsAtThePaddingEdges) {
  const struct {
    size_t length;
    const char* digest;
  } cases[] = {
      {55, "576a1bf8d4478657e6dc4af9398544765c2a92cde28478b019235cfed315fc09"},
      {56, "9b20501dfd1d99161c257950f3444f3e49230c351c5c8e0943ef369f85f5205d"},
      {63, "30b345906b493f06f69444b6521113511c242f30e29840462950035043682f1e"},
      {64, "d8bc63b4fc1156e5e7d95a418b9bf54cd3174bedbc2db40f74895349b229b3c0"},
      {65, "1ee23b0fbcaecc1aff4a9e8f1645f35ab2c8e13609cd73b68df8b5e3f63ce073"},
      {119, "7a6589821178918ca8d9edaba5abfc1e9b2669564f4469b66885379c1530b2c8"},
      {120, "655250427d56b1b0eeb8497d21428704273458a01772d6881b65c0abac0f8a98"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes(c.length);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 256);
    EXPECT_EQ(Sha256Hex(bytes), c.digest) << c.length;
  }
}

TEST(Sha256, TheCarriedImagesHashAsTheBuildHashedTheirFiles) {
  const ImageSet& images = CarriedImageSet();
  const CarriedFiles& files = CarriedReleaseFiles();
  const std::span<const uint8_t> data[] = {images.sections[0].data, images.sections[kConfigBlockIndex].data,
                                           images.sections[kImageSectionIndex].data, images.app.data,
                                           images.bootLoader.data};
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i].present) continue;
    EXPECT_EQ(Sha256Hex(data[i]), files[i].sha256) << files[i].name;
  }
}

}  // namespace
}  // namespace zr90
