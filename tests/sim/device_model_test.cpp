// The simulated ZR90 on its own: the shared values against the published
// test vectors, and scripted conversations per exchange in both protocol
// generations, with and without each fault the device can show. The tool side
// here is written out by hand in the test, not taken from the tool.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sim/device_model.h"
#include "sim/device_tables.h"

namespace zr90::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A fixed challenge, used both with DeriveKey directly and as DeviceConfig::challenge, so that the
// key the device derives can be compared with fixed expected bytes.
constexpr std::array<uint8_t, 16> kVectorChallenge{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                                   0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

TEST(DeviceTables, KeyFromChallengeMatchesTheVector) {
  const DeviceKey key = DeriveKey(kVectorChallenge);
  EXPECT_EQ(key.keyTable, (std::array<uint8_t, 16>{0x91, 0x01, 0xC1, 0x51, 0xA1, 0x71, 0x31, 0xE1,
                                                   0xB1, 0x61, 0xF1, 0x11, 0x41, 0xD1, 0x21, 0x81}));
  EXPECT_EQ(key.derived, (std::array<uint8_t, 6>{0x90, 0x90, 0xF0, 0x90, 0xD0, 0x50}));
  EXPECT_EQ(key.expectedResponse,
            (std::array<uint8_t, 10>{0x0B, 0x7B, 0xBB, 0xCB, 0x4B, 0x2B, 0x3B, 0x1B, 0x5B, 0x6B}));
  EXPECT_EQ(key.blockKey, 0x70);
}

TEST(DeviceTables, UnscramblingUndoesTheVectorAndEveryByte) {
  const DeviceKey key = DeriveKey(kVectorChallenge);
  const Bytes wire{0x2B, 0x24, 0xFA, 0xAB};
  const Bytes image{0x00, 0x01, 0xFF, 0x80};
  for (size_t i = 0; i < wire.size(); ++i) EXPECT_EQ(Unscramble(wire[i], key), image[i]) << i;
  // The wire mapping is a permutation: 256 distinct plain bytes.
  std::array<bool, 256> seen{};
  // Feeding all 256 wire bytes through Unscramble and counting the distinct results proves the
  // mapping is one-to-one, not only right on the four vector bytes.
  for (int b = 0; b < 256; ++b) seen[Unscramble(static_cast<uint8_t>(b), key)] = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(DeviceTables, AppHeaderCodeMatchesTheVectorAndDecodes) {
  const std::array<uint8_t, 5> code{0x3A, 0x07, 0xCE, 0x1B, 0xE1};
  EXPECT_EQ(AppHeaderCode(415744), code);
  EXPECT_EQ(DecodeAppHeader(code), 415744u);
  // Every size tried here, from 0 up to 0xFFFF00, is a multiple of 256, as the application sizes
  // sent in blocks are.
  for (uint32_t size : {0u, 256u, 768u, 37888u, 0xFFFF00u}) {
    EXPECT_EQ(DecodeAppHeader(AppHeaderCode(size)), size) << size;
  }
  std::array<uint8_t, 5> spoiled = code;
  // Flipping one bit of one code byte must make DecodeAppHeader report no size at all rather than
  // a different one.
  spoiled[3] ^= 1;
  EXPECT_FALSE(DecodeAppHeader(spoiled));
}

TEST(DeviceTables, IdentityMatchesTheVector) {
  EXPECT_EQ(IdentityReply({3, 3}, 0x0012ABCD, {0, 0}, {1, 2}),
            (std::array<uint8_t, 14>{0x3C, 0x3C, 0x3F, 0x3F, 0xA5, 0xA5, 0xA5, 0xB7, 0x0E, 0x68,
                                     0x69, 0x69, 0x68, 0x6B}));
}

TEST(DeviceTables, GenerationFollowsTheBootLoaderVersion) {
  struct Case { Version v; uint8_t generation; };
  // The cases put the boundary between 1.2 and 1.3: 0.12 stays generation 1 while 1.10 is
  // generation 2, so the minor number only counts within its major.
  for (const Case& c : {Case{{1, 2}, 1}, Case{{1, 3}, 2}, Case{{0, 12}, 1}, Case{{1, 10}, 2},
                        Case{{2, 0}, 2}, Case{{1, 0}, 1}, Case{{0, 0}, 1}}) {
    EXPECT_EQ(GenerationFor(c.v), c.generation) << c.v.major << "." << int{c.v.minor};
  }
}

// ---------------------------------------------------------------------------
// A hand-written tool side: sends bytes at a virtual time and collects the
// device's answers as they become due.

std::array<uint8_t, 256> WireTable(uint8_t blockKey) {
  // The test's own inverse of Unscramble: each plain byte is XORed with the block key, then each
  // nibble is replaced through kNibbleTable, high nibble kept high.
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    const uint8_t x = static_cast<uint8_t>(b ^ blockKey);
    table[static_cast<size_t>(b)] =
        static_cast<uint8_t>((kNibbleTable[x >> 4] << 4) | kNibbleTable[x & 0x0F]);
  }
  return table;
}

// The tool side of a conversation; now is the virtual time in microseconds. Send delivers bytes at
// now without moving it, and only Take moves time on, so consecutive sends all arrive at one
// instant unless a test adds to now.
class Talk {
 public:
  explicit Talk(DeviceConfig config = {}) : device(std::move(config)) {}

  void Send(const Bytes& bytes) {
    for (uint8_t b : bytes) device.Receive(b, now);
  }
  void Send(uint8_t b) { device.Receive(b, now); }

  /// Takes up to n answer bytes, moving time on to each one's arrival.
  Bytes Take(size_t n) {
    // Stops early when the device has nothing pending, so a shorter result than n means the device
    // fell silent; std::max keeps time from going backward for answers that were already due.
    Bytes got;
    while (got.size() < n) {
      const std::optional<uint64_t> at = device.NextOutputTime();
      if (!at) break;
      now = std::max(now, *at);
      uint8_t b = 0;
      device.PopOutput(now, b);
      got.push_back(b);
    }
    return got;
  }
  bool Quiet() const { return !device.NextOutputTime().has_value(); }

  void Hello() { Send(0xAA); ASSERT_EQ(Take(3), (Bytes{0x55, 0xAA, 0x99})); }
  // The device sends four bytes, the tool echoes them, and one confirming byte comes before the 14
  // identity bytes.
  void EchoAndIdentity() {
    Send(0xAA);
    const Bytes four = Take(4);
    Send(four);
    ASSERT_EQ(Take(1), Bytes{0xAA});
    identity = Take(14);
  }
  /// Authenticates with the device's own challenge; true when it accepted.
  bool Authenticate(bool spoilResponse = false) {
    // Each of the three handshake bytes is echoed singly, then every challenge byte is echoed back
    // to the device before the next one is taken.
    Send(0x55); Take(1); Send(0xAA); Take(1); Send(0x99); Take(1);
    std::array<uint8_t, 16> challenge{};
    for (uint8_t& c : challenge) {
      c = Take(1).at(0);
      Send(c);
    }
    // Any status other than 0xAA after the challenge ends the attempt before a key is derived, so
    // key stays default-built in that case.
    if (Take(1) != Bytes{0xAA}) return false;
    key = DeriveKey(challenge);
    Bytes response(key.expectedResponse.begin(), key.expectedResponse.end());
    // Flipping one bit of the fifth response byte makes the response wrong while keeping its
    // length.
    if (spoilResponse) response[4] ^= 1;
    for (uint8_t r : response) {
      Send(r);
      echoes.push_back(Take(1).at(0));
    }
    finalStatus = Take(1).at(0);
    return finalStatus != 0xEE;
  }
  void ToDecision() { Hello(); EchoAndIdentity(); }
  // 0xAA is the decision byte that keeps the session open, as
  // DecisionByteEndsOrContinuesTheSession shows.
  void ToPhases() { ToDecision(); Send(0xAA); ASSERT_TRUE(Authenticate()); }

  // Needs key from a successful Authenticate; with the default key the wire bytes would not match
  // what the device expects.
  Bytes Scramble(const Bytes& image) const {
    const auto table = WireTable(key.blockKey);
    Bytes wire;
    for (uint8_t b : image) wire.push_back(table[b]);
    return wire;
  }

  Zr90Device device;
  uint64_t now = 0;
  Bytes identity;
  DeviceKey key;
  Bytes echoes;
  uint8_t finalStatus = 0;
};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  // The i >> 8 term shifts each 256-byte block by one, so that consecutive blocks differ: 256 * 7
  // is 1792, a multiple of 256, so without it byte 256 would equal byte 0 (seed), whereas here it
  // is seed + 1.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}
// A plain 32-bit sum; generation 1 answers its low byte, generation 2 its low 16 bits, high byte
// first.
uint32_t Sum(const Bytes& b) { return std::accumulate(b.begin(), b.end(), 0u); }
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}
// Nine bytes: the length and the address, each big-endian, then the mode byte.
Bytes SectionHeader(uint32_t length, uint32_t address, uint8_t mode) {
  Bytes h = Be32(length);
  const Bytes a = Be32(address);
  h.insert(h.end(), a.begin(), a.end());
  h.push_back(mode);
  return h;
}

/// Opens Phase-1 as the tool does: the erase, sections 0 to 2 empty, then
/// SECTION_START of section 3; returns the device's answer to that.
Bytes StartSection3(Talk& t) {
  // Empty sections 0 to 2 are announced with zero length and address 0 and carry no data, unlike
  // RunSpi, which gives each its real address.
  t.Send(Bytes{0xF1, 0xF1});  // marker, erase
  EXPECT_EQ(t.Take(1), Bytes{0xF1});
  for (int s = 0; s < 3; ++s) {
    t.Send(0xB1);
    EXPECT_EQ(t.Take(1), Bytes{0xB1}) << s;
    t.Send(0xAA);
    t.Send(SectionHeader(0, 0, 0));
  }
  t.Send(0xB1);
  return t.Take(1);
}

/// Goes on into section 3, sent in blocks, length bytes in all.
void OpenSection3(Talk& t, uint32_t length) {
  // The address 0x12000 and mode 1 are those section 3 gets in RunSpi; block exchanges then follow
  // once data is sent.
  EXPECT_EQ(StartSection3(t), Bytes{0xB1});
  t.Send(0xAA);
  t.Send(SectionHeader(length, 0x12000, 1));
}

/// Skips Phase-1 and Phase-2, erases and announces a BootLoader of length
/// bytes at its address (the erase's echo taken).
void OpenBootPhase(Talk& t, uint32_t length) {
  // 0x1F and 0x2F skip Phase-1 and Phase-2, then 0xF3 marks the BootLoader phase and 0xD1 erases;
  // the erase echo is taken unchecked.
  t.Send(Bytes{0x1F, 0x2F, 0xF3, 0xD1});
  t.Take(1);
  t.Send(Be32(length));
  t.Send(Be32(0x2100));
}

DeviceConfig Generation(uint8_t generation) {
  DeviceConfig c;
  // Per GenerationFor, BootLoader 1.2 gives generation 1 and 1.3 gives generation 2.
  c.bootLoader = generation == 1 ? Version{1, 2} : Version{1, 3};
  return c;
}

TEST(DeviceSession, ProbeIsAnsweredWhileWaitingAndGarbageIsIgnored) {
  Talk t;
  // Even 0x55, a protocol byte elsewhere, is not a probe, and nothing is answered until 0xAA
  // arrives.
  t.Send(Bytes{0x00, 0x55, 0xFD});
  EXPECT_TRUE(t.Quiet());
  t.Hello();
  EXPECT_EQ(t.device.Session().number, 0u);  // a probe alone starts no session
}

TEST(DeviceSession, EchoCheckThenIdentityWithoutStatusByte) {
  DeviceConfig c;
  c.software = {3, 3};
  c.serialNumber = 0x0012ABCD;
  c.bootLoader = {1, 2};
  Talk t(c);
  t.Hello();
  t.EchoAndIdentity();
  EXPECT_EQ(t.identity, (Bytes{0x3C, 0x3C, 0x3F, 0x3F, 0xA5, 0xA5, 0xA5, 0xB7, 0x0E, 0x68, 0x69,
                               0x69, 0x68, 0x6B}));
  EXPECT_TRUE(t.Quiet());
  // The session counter moves once the echo check and identity have run, not at the probe.
  EXPECT_EQ(t.device.Session().number, 1u);
}

TEST(DeviceSession, EchoCheckRefusedWhenAnEchoDiffersOrOnDemand) {
  for (bool onDemand : {false, true}) {
    DeviceConfig c;
    c.faults.refuseEchoCheck = onDemand;
    Talk t(c);
    t.Hello();
    t.Send(0xAA);
    Bytes four = t.Take(4);
    // Flipping one bit of one echo is enough for the refusal; with refuseEchoCheck set, correct
    // echoes are refused too.
    if (!onDemand) four[2] ^= 0x40;
    t.Send(four);
    // Taking up to 20 bytes shows the refusal is a single 0xDD with nothing after it.
    EXPECT_EQ(t.Take(20), Bytes{0xDD}) << onDemand;
    EXPECT_EQ(t.device.Session().outcome, SessionOutcome::EchoRefused);
    t.Hello();  // waits for a new session again
  }
}

TEST(DeviceSession, DecisionByteEndsOrContinuesTheSession) {
  struct Case { uint8_t byte; SessionOutcome outcome; };
  for (const Case& c : {Case{0xEE, SessionOutcome::DecisionNo}, Case{0x00, SessionOutcome::DecisionE},
                        Case{0x42, SessionOutcome::Aborted}, Case{0xAA, SessionOutcome::None}}) {
    Talk t;
    t.ToDecision();
    t.Send(c.byte);
    EXPECT_EQ(t.device.Session().outcome, c.outcome) << int{c.byte};
    EXPECT_EQ(t.device.Session().decision, c.byte);
    EXPECT_TRUE(t.Quiet());
  }
}

TEST(DeviceSession, AuthenticationAcceptsTheRightResponseAndRefusesAWrongOne) {
  DeviceConfig c;
  c.challenge = kVectorChallenge;
  Talk good(c);
  good.ToDecision();
  good.Send(0xAA);
  EXPECT_TRUE(good.Authenticate());
  EXPECT_EQ(good.key.keyTable, DeriveKey(kVectorChallenge).keyTable);
  EXPECT_EQ(good.echoes, Bytes(good.key.expectedResponse.begin(), good.key.expectedResponse.end()));
  EXPECT_EQ(good.finalStatus, 0xAA);
  EXPECT_TRUE(good.device.Session().responseAccepted);

  Talk bad(c);
  bad.ToDecision();
  bad.Send(0xAA);
  EXPECT_FALSE(bad.Authenticate(/*spoilResponse=*/true));
  EXPECT_EQ(bad.device.Session().outcome, SessionOutcome::AuthFailed);
  bad.Hello();
}

TEST(DeviceSession, RandomChallengesDifferBetweenSessions) {
  Talk t;
  t.ToDecision();
  t.Send(0xAA);
  ASSERT_TRUE(t.Authenticate());
  // Taken before the next session so its challenge can be compared.
  const auto first = t.device.Session().challenge;
  // 0x1F, 0x2F and 0x3F skip all three phases, which counts as a completed session.
  t.Send(Bytes{0x1F, 0x2F, 0x3F});  // all phases skipped
  EXPECT_EQ(t.device.Session().outcome, SessionOutcome::Completed);
  t.ToDecision();
  t.Send(0xAA);
  ASSERT_TRUE(t.Authenticate());
  // The device picks a fresh challenge per session unless DeviceConfig::challenge fixes one.
  EXPECT_NE(t.device.Session().challenge, first);
  EXPECT_EQ(t.device.Session().number, 2u);
}

// ---------------------------------------------------------------------------
// The three phases, in both generations, driven as the tool drives them.

constexpr std::array<uint32_t, 4> kSectionAddresses{0x0, 0x1000, 0x2000, 0x12000};

struct Images {
  // Every block-sent image is a multiple of 256 bytes, since the Run functions cut fixed 256-byte
  // slices; config, 27 bytes, is sent whole in a non-block section.
  Bytes config = Pattern(27, 3);
  Bytes imageSection = Pattern(3 * 256, 90);
  Bytes app = Pattern(2 * 256, 20);
  Bytes boot = Pattern(2 * 256, 200);
};

/// Sends Phase-1 and checks every device answer on the way.
void RunSpi(Talk& t, const Images& im, uint8_t generation) {
  t.Send(0xF1);               // marker
  t.Send(0xF1);               // erase
  ASSERT_EQ(t.Take(1), Bytes{0xF1});
  const std::array<Bytes, 4> data{Bytes{}, im.config, Bytes{}, im.imageSection};
  // Sections 0 to 2 go as B1, its echo, 0xAA, header and raw data with no sum exchange; only
  // section 3, in mode 1, is sent in checked blocks.
  for (size_t s = 0; s < 4; ++s) {
    t.Send(0xB1);
    ASSERT_EQ(t.Take(1), Bytes{0xB1}) << s;
    t.Send(0xAA);
    t.Send(SectionHeader(static_cast<uint32_t>(data[s].size()), kSectionAddresses[s], s == 3 ? 1 : 0));
    if (s < 3) {
      t.Send(data[s]);
      continue;
    }
    for (size_t at = 0; at < data[s].size(); at += 256) {
      const Bytes block(data[s].begin() + static_cast<long>(at), data[s].begin() + static_cast<long>(at) + 256);
      t.Send(block);
      const uint32_t sum = Sum(block);
      // Generation 2 answers a block with two sum bytes, high first, and adds a confirmation byte
      // after the tool's 0xAA; generation 1 answers only the low sum byte and sends nothing after
      // 0xAA.
      if (generation == 2) {
        ASSERT_EQ(t.Take(2), (Bytes{static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}));
        t.Send(0xAA);
        ASSERT_EQ(t.Take(1).size(), 1u);  // confirmation
      } else {
        ASSERT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(sum)});
        t.Send(0xAA);
      }
    }
  }
  // 0xB2 ends the sections and is echoed; the phase then closes with 0xFD.
  t.Send(0xB2);
  ASSERT_EQ(t.Take(1), Bytes{0xB2});
  t.Send(0xAA);
  t.Send(0xFD);  // closing
}

void RunApp(Talk& t, const Images& im) {
  t.Send(0xF2);
  const auto code = AppHeaderCode(static_cast<uint32_t>(im.app.size()));
  // Each of the five header code bytes is echoed singly before the next is sent.
  for (uint8_t c : code) {
    t.Send(c);
    ASSERT_EQ(t.Take(1), Bytes{c});
  }
  const Bytes wire = t.Scramble(im.app);
  for (size_t at = 0; at < wire.size(); at += 256) {
    const Bytes block(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at) + 256);
    t.Send(block);
    // The application phase answers a one-byte sum in both generations, and the tool echoes back
    // each status byte.
    ASSERT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(Sum(block))});
    t.Send(0xAA);
    const Bytes status = t.Take(1);
    ASSERT_EQ(status, Bytes{0xAA});
    t.Send(status);
  }
  t.Send(0xFD);
}

void RunBoot(Talk& t, const Images& im, uint8_t generation) {
  t.Send(0xF3);
  t.Send(0xD1);
  ASSERT_EQ(t.Take(1), Bytes{0xD1});
  t.Send(Be32(static_cast<uint32_t>(im.boot.size())));
  // The address 0x2100, big-endian, the value the record is checked for in FullSession.
  t.Send(Bytes{0x00, 0x00, 0x21, 0x00});
  const Bytes wire = t.Scramble(im.boot);
  for (size_t at = 0; at < wire.size(); at += 256) {
    const Bytes block(wire.begin() + static_cast<long>(at), wire.begin() + static_cast<long>(at) + 256);
    t.Send(block);
    const uint32_t sum = Sum(block);
    if (generation == 2) {
      ASSERT_EQ(t.Take(2), (Bytes{static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum)}));
      t.Send(0xAA);
      ASSERT_EQ(t.Take(1).size(), 1u);
    } else {
      ASSERT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(sum)});
      t.Send(0xAA);
    }
  }
  if (generation == 2) {
    // Only generation 2 is asked, with 0xCC, for a four-byte sum over the whole BootLoader.
    t.Send(0xCC);
    ASSERT_EQ(t.Take(4), Be32(Sum(im.boot)));  // the stored image, not the wire bytes
  }
  t.Send(0xFD);
}

class FullSession : public ::testing::TestWithParam<uint8_t> {};

TEST_P(FullSession, RecordsEverythingItReceived) {
  const uint8_t generation = GetParam();
  Talk t(Generation(generation));
  ASSERT_EQ(t.device.Generation(), generation);
  const Images im;
  t.ToPhases();
  RunSpi(t, im, generation);
  RunApp(t, im);
  RunBoot(t, im, generation);

  const SessionRecord& s = t.device.Session();
  EXPECT_EQ(s.outcome, SessionOutcome::Completed);
  EXPECT_EQ(s.sections[0].header, SectionHeader(0, 0, 0));
  EXPECT_EQ(s.sections[1].header, SectionHeader(27, 0x1000, 0));
  EXPECT_EQ(s.sections[1].data, im.config);
  EXPECT_EQ(s.sections[2].header, SectionHeader(0, 0x2000, 0));
  EXPECT_EQ(s.sections[3].header, SectionHeader(768, 0x12000, 1));
  EXPECT_EQ(s.sections[3].data, im.imageSection);
  EXPECT_TRUE(s.sectionsEnded);
  EXPECT_EQ(s.appSize, 512u);
  EXPECT_EQ(s.app, im.app);
  EXPECT_EQ(s.bootLength, 512u);
  EXPECT_EQ(s.bootAddress, 0x2100u);
  EXPECT_EQ(s.bootLoader, im.boot);
  EXPECT_EQ(s.bootSumAsked, generation == 2);
  // One marker and one closing byte per phase: markers F1, F2, F3 from 0xF1 + i, each followed by
  // 0xFD.
  ASSERT_EQ(s.framing.size(), 6u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.framing[2 * i].kind, FramingKind::Marker);
    EXPECT_EQ(s.framing[2 * i].byte, 0xF1 + i);
    EXPECT_EQ(s.framing[2 * i + 1].kind, FramingKind::Closing);
    EXPECT_EQ(s.framing[2 * i + 1].byte, 0xFD);
  }
  // Counters are indexed by phase: 768 / 256 gives 3 section blocks, 512 / 256 gives 2 for the
  // application and 2 for the BootLoader.
  EXPECT_EQ(s.counters[1].accepted, 3u);
  EXPECT_EQ(s.counters[2].accepted, 2u);
  EXPECT_EQ(s.counters[3].accepted, 2u);
  EXPECT_TRUE(t.Quiet());
  t.Hello();  // ready for the next session
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, FullSession, ::testing::Values(1, 2));

TEST(DeviceSession, SkippedPhasesAreRecordedAsSkips) {
  Talk t;
  const Images im;
  t.ToPhases();
  t.Send(Bytes{0x1F, 0x2F});
  RunBoot(t, im, 1);
  const SessionRecord& s = t.device.Session();
  EXPECT_EQ(s.outcome, SessionOutcome::Completed);
  // Two skip bytes and then the BootLoader's marker and closing byte make four framing entries.
  ASSERT_EQ(s.framing.size(), 4u);
  EXPECT_EQ(s.framing[0].kind, FramingKind::Skip);
  EXPECT_EQ(s.framing[1].kind, FramingKind::Skip);
  EXPECT_EQ(s.framing[2].kind, FramingKind::Marker);
  EXPECT_EQ(s.bootLoader, im.boot);
}

TEST(DeviceSession, IdleResetLetsANewToolRunProbeAgain) {
  DeviceConfig c;
  c.idleResetUs = 1'000'000;
  Talk t(c);
  t.ToPhases();
  // 1.5 s of silence passes idleResetUs of 1 s, so the probe ends the old session as Aborted and
  // is answered.
  t.now += 1'500'000;  // a killed tool, then a new run probes
  t.Hello();
  EXPECT_EQ(t.device.Session().outcome, SessionOutcome::Aborted);

  Talk u(c);
  u.ToPhases();
  // 999 ms stays inside the limit, so 0xAA arrives while the device waits for a marker; it ends
  // the session, and the same byte is then answered as a probe.
  u.now += 999'000;  // within the limit the probe is a stray byte in place of a marker...
  u.Send(0xAA);
  EXPECT_EQ(u.device.Session().outcome, SessionOutcome::Aborted);
  EXPECT_EQ(u.Take(3), (Bytes{0x55, 0xAA, 0x99}));  // ...and answered once the session is over
}

TEST(DeviceSession, ErasesTakeTheirConfiguredTime) {
  DeviceConfig c;
  c.spiEraseUs = 7'000'000;
  // With latency zeroed, the time from the erase to its echo is exactly spiEraseUs.
  c.latencyUs = 0;
  Talk t(c);
  t.ToPhases();
  const uint64_t sent = t.now;
  t.Send(Bytes{0xF1, 0xF1});
  ASSERT_EQ(t.Take(1), Bytes{0xF1});
  EXPECT_EQ(t.now - sent, 7'000'000u);
}

TEST(DeviceSession, PacingSpacesBytesAtTheBaudRate) {
  DeviceConfig c;
  c.baud = 115200;  // 10 bits a byte: 86.8 us, rounded up to 87
  c.latencyUs = 0;
  Talk t(c);
  t.Send(0xAA);
  t.Take(3);
  // 87 us per byte for four bytes gives 348 us.
  EXPECT_EQ(t.now, 4u * 87u);  // one byte in, three out
}

// ---------------------------------------------------------------------------
// Block exchanges with faults.

TEST(DeviceFaultsTest, WrongSumOnChosenAttemptsThenTheResendIsAccepted) {
  for (const uint8_t generation : {uint8_t{1}, uint8_t{2}}) {
    DeviceConfig c = Generation(generation);
    // Attempts are counted across the whole phase: the first block is attempt 1 and passes, the
    // second block's first try is attempt 2 and gets sum + 1.
    c.faults.wrongSumAttempts[1] = {2};
    Talk t(c);
    t.ToPhases();
    OpenSection3(t, 512);
    const Bytes block = Pattern(256, 1);
    const uint32_t sum = Sum(block);
    // The number of sum bytes per block equals the generation: one for generation 1, two for
    // generation 2.
    const size_t n = generation;
    t.Send(block);
    t.Take(n);
    t.Send(0xAA);
    if (generation == 2) t.Take(1);
    t.Send(block);  // attempt 2: the device gets the sum wrong
    const Bytes wrong = t.Take(n);
    // The last answer byte is the low sum byte in both generations, so the plus-one shows there.
    EXPECT_EQ(wrong.back(), static_cast<uint8_t>(sum + 1)) << int{generation};
    t.Send(0xEE);
    t.Send(block);  // attempt 3
    EXPECT_EQ(t.Take(n).back(), static_cast<uint8_t>(sum));
    t.Send(0xAA);
    if (generation == 2) {
      EXPECT_EQ(t.Take(1).size(), 1u);
    }
    // Two accepted 256-byte blocks fill the announced 512 bytes, so the section can end with 0xB2.
    t.Send(Bytes{0xB2});
    EXPECT_EQ(t.Take(1), Bytes{0xB2});
    const SessionRecord& s = t.device.Session();
    EXPECT_EQ(s.counters[1].attempts, 3u);
    EXPECT_EQ(s.counters[1].rejected, 1u);
    EXPECT_EQ(s.counters[1].accepted, 2u);
    EXPECT_EQ(s.sections[3].data.size(), 512u);
  }
}

TEST(DeviceFaultsTest, Generation2SpiTakesTheEleventhFailAsTheClosingByte) {
  DeviceConfig c = Generation(2);
  // Attempts 1 to 11 all get a wrong sum, so no resend can ever pass.
  for (uint32_t a = 1; a <= 11; ++a) c.faults.wrongSumAttempts[1].insert(a);
  Talk t(c);
  t.ToPhases();
  OpenSection3(t, 256);
  const Bytes block = Pattern(256, 9);
  for (int attempt = 1; attempt <= 10; ++attempt) {
    t.Send(block);
    t.Take(2);
    t.Send(0xEE);  // rejected, sent again
  }
  t.Send(block);
  t.Take(2);
  // The first ten 0xEE bytes count as rejections; the eleventh is taken as the closing byte, so
  // rejected stays at 10.
  t.Send(0xEE);  // the tool gives up silently: this is the driver's BYTE_FAIL
  const SessionRecord& s = t.device.Session();
  EXPECT_EQ(s.outcome, SessionOutcome::PhaseFailed);
  EXPECT_EQ(s.failedPhase, 1);
  EXPECT_EQ(s.counters[1].rejected, 10u);
  ASSERT_FALSE(s.framing.empty());
  EXPECT_EQ(s.framing.back().kind, FramingKind::Closing);
}

TEST(DeviceFaultsTest, HighByteOnlySumErrorIsInvisibleToGeneration1) {
  DeviceConfig c = Generation(1);
  c.faults.wrongSumAttempts[3] = {1};
  // An addend of 0x100 leaves the low byte unchanged, and that is the only byte generation 1
  // answers, so the answer matches the true sum.
  c.faults.wrongSumAddend[3] = 0x100;
  Talk t(c);
  t.ToPhases();
  OpenBootPhase(t, 256);
  const Bytes block = Pattern(256, 4);
  t.Send(block);
  EXPECT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(Sum(block))});
}

struct AnswerFault {
  // toolSends is sent after ToPhases in one go; expectedAnswers is everything the device then
  // sends, read with a limit of 64 bytes.
  const char* name;
  void (*apply)(DeviceFaults&);
  Bytes toolSends;        // after reaching the phases (or the start, see fromStart)
  Bytes expectedAnswers;  // everything the device sends in return
  SessionOutcome outcomeAfterClosingFail;
};

class AnswerFaults : public ::testing::TestWithParam<AnswerFault> {};

TEST_P(AnswerFaults, DeviceAnswersAsConfiguredAndExpectsTheDriversFail) {
  const AnswerFault& f = GetParam();
  DeviceConfig c = Generation(2);
  f.apply(c.faults);
  Talk t(c);
  t.ToPhases();
  t.Send(f.toolSends);
  EXPECT_EQ(t.Take(64), f.expectedAnswers) << f.name;
  // A single 0xEE here is the driver's closing byte, whatever the phase sent before it.
  t.Send(0xEE);  // what the driver sends after the phase gave up
  EXPECT_EQ(t.device.Session().outcome, f.outcomeAfterClosingFail) << f.name;
  t.Hello();
}

INSTANTIATE_TEST_SUITE_P(
    Table, AnswerFaults,
    ::testing::Values(
        AnswerFault{"spi-erase-wrong", [](DeviceFaults& f) { f.spiEraseEcho = 0x00; },
                    {0xF1, 0xF1}, {0x00}, SessionOutcome::PhaseFailed},
        AnswerFault{"spi-erase-missing", [](DeviceFaults& f) { f.spiEraseEcho = kMissing; },
                    {0xF1, 0xF1}, {}, SessionOutcome::PhaseFailed},
        AnswerFault{"section-start-wrong",
                    [](DeviceFaults& f) { f.sectionStartEcho[0] = 0xB2; },
                    {0xF1, 0xF1, 0xB1, 0xEE}, {0xF1, 0xB2}, SessionOutcome::PhaseFailed},
        AnswerFault{"boot-erase-wrong", [](DeviceFaults& f) { f.bootEraseEcho = 0x11; },
                    {0x1F, 0x2F, 0xF3, 0xD1}, {0x11}, SessionOutcome::PhaseFailed},
        AnswerFault{"boot-erase-missing", [](DeviceFaults& f) { f.bootEraseEcho = kMissing; },
                    {0x1F, 0x2F, 0xF3, 0xD1}, {}, SessionOutcome::PhaseFailed}),
    [](const ::testing::TestParamInfo<AnswerFault>& p) {
      std::string n = p.param.name;
      // Parameter names may not contain '-' in test names, so hyphens become underscores.
      for (char& ch : n) {
        if (ch == '-') ch = '_';
      }
      return n;
    });

TEST(DeviceFaultsTest, SectionStartOfSection3WrongAfterThreeGoodSections) {
  DeviceConfig c = Generation(2);
  c.faults.sectionStartEcho[3] = 0x00;
  Talk t(c);
  t.ToPhases();
  EXPECT_EQ(StartSection3(t), Bytes{0x00});
  t.Send(Bytes{0xEE, 0xEE});  // the phase's BYTE_FAIL, then the driver's
  EXPECT_EQ(t.device.Session().outcome, SessionOutcome::PhaseFailed);
  // The section counts as opened by its start byte even though no header followed it.
  EXPECT_TRUE(t.device.Session().sections[3].opened);
  EXPECT_TRUE(t.device.Session().sections[3].header.empty());
}

TEST(DeviceFaultsTest, MissingSumBytesAndConfirmations) {
  struct Case {
    const char* name;
    uint8_t generation;
    int phase;
    void (*apply)(DeviceFaults&);
    size_t answersAfterBlock;  // what the device sends for the block
  };
  // With one of the two sum bytes held back, the block gets one answer byte; with the confirmation
  // held back, both sum bytes come.
  const Case cases[] = {
      {"spi-first-missing", 2, 1, [](DeviceFaults& f) { f.missingSumByte[1] = MissingSumByte{1, 1}; }, 1},
      {"spi-second-missing", 2, 1, [](DeviceFaults& f) { f.missingSumByte[1] = MissingSumByte{1, 2}; }, 1},
      {"spi-confirmation-missing", 2, 1, [](DeviceFaults& f) { f.missingConfirmationAttempts[1] = {1}; }, 2},
      {"boot-second-missing", 2, 3, [](DeviceFaults& f) { f.missingSumByte[3] = MissingSumByte{1, 2}; }, 1},
      {"boot-confirmation-missing", 2, 3, [](DeviceFaults& f) { f.missingConfirmationAttempts[3] = {1}; }, 2},
  };
  for (const Case& k : cases) {
    DeviceConfig c = Generation(k.generation);
    k.apply(c.faults);
    Talk t(c);
    t.ToPhases();
    if (k.phase == 1) {
      OpenSection3(t, 512);
    } else {
      OpenBootPhase(t, 512);
    }
    t.Send(Pattern(256, 5));
    EXPECT_EQ(t.Take(8).size(), k.answersAfterBlock) << k.name;
    // A 512-byte BootLoader has two blocks, so the abort after the first one is not on the last
    // block.
    if (k.phase == 3 && k.answersAfterBlock == 1) {
      t.Send(0xEA);  // the tool aborts at once; not the last block: no confirmation
      EXPECT_TRUE(t.Quiet()) << k.name;
    } else if (k.answersAfterBlock == 2) {
      t.Send(0xAA);
      EXPECT_TRUE(t.Quiet()) << k.name;  // the confirmation is withheld
    }
    t.Send(0xEE);
    EXPECT_EQ(t.device.Session().outcome, SessionOutcome::PhaseFailed) << k.name;
    EXPECT_EQ(t.device.Session().failedPhase, k.phase) << k.name;
  }
}

TEST(DeviceFaultsTest, BootAbortOnTheLastBlockStillGetsItsConfirmation) {
  Talk t(Generation(2));
  // A single 256-byte block makes the abort fall on the last block, which is the case where the
  // confirmation is still sent.
  t.ToPhases();
  OpenBootPhase(t, 256);
  t.Send(Pattern(256, 5));
  t.Take(2);
  t.Send(0xEA);
  EXPECT_EQ(t.Take(2).size(), 1u);
  t.Send(0xEE);
  EXPECT_EQ(t.device.Session().outcome, SessionOutcome::PhaseFailed);
  // The phase failed before any 0xCC was sent, so no BootLoader sum was asked.
  EXPECT_FALSE(t.device.Session().bootSumAsked);
}

TEST(DeviceFaultsTest, AppStatusOtherThanOkIsEchoedThenThePhaseFails) {
  DeviceConfig c;
  // Attempts are shared across the phase: attempt 1 gets a wrong sum, attempt 2, the resend, gets
  // the right sum but a status of 0xEE.
  c.faults.appStatus = {{2, 0xEE}};  // the second attempt
  c.faults.wrongSumAttempts[2] = {1};
  Talk t(c);
  t.ToPhases();
  t.Send(Bytes{0x1F, 0xF2});
  const auto code = AppHeaderCode(512);
  t.Send(Bytes(code.begin(), code.end()));
  t.Take(5);
  const Bytes block = t.Scramble(Pattern(256, 8));
  t.Send(block);
  EXPECT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(Sum(block) + 1)});
  t.Send(0xEE);
  t.Send(block);
  EXPECT_EQ(t.Take(1), Bytes{static_cast<uint8_t>(Sum(block))});
  t.Send(0xAA);
  EXPECT_EQ(t.Take(1), Bytes{0xEE});
  t.Send(0xEE);  // the tool echoes the status
  t.Send(0xEE);  // and the driver closes the phase
  const SessionRecord& s = t.device.Session();
  EXPECT_EQ(s.outcome, SessionOutcome::PhaseFailed);
  EXPECT_EQ(s.failedPhase, 2);
  // Nothing of the application is kept when the phase fails, though one block had the right sum.
  EXPECT_TRUE(s.app.empty());
  EXPECT_EQ(s.counters[2].rejected, 1u);
}

TEST(DeviceFaultsTest, WrongClosingBootSum) {
  DeviceConfig c = Generation(2);
  c.faults.wrongBootSum = true;
  Talk t(c);
  t.ToPhases();
  OpenBootPhase(t, 256);
  const Bytes image = Pattern(256, 77);
  t.Send(t.Scramble(image));
  t.Take(2);
  t.Send(0xAA);
  t.Take(1);
  t.Send(0xCC);
  EXPECT_EQ(t.Take(4), Be32(Sum(image) + 1));
}

TEST(DeviceFaultsTest, AppHeaderEchoWrongEndsTheSessionAfterFiveBytes) {
  DeviceConfig c;
  c.faults.appHeaderEchoWrong[0] = true;
  Talk t(c);
  t.ToPhases();
  t.Send(Bytes{0x1F, 0xF2});
  const auto code = AppHeaderCode(512);
  t.Send(Bytes(code.begin(), code.end()));
  const Bytes echoes = t.Take(5);
  ASSERT_EQ(echoes.size(), 5u);
  // Only the first echo is inverted; the remaining echoes, down to the fifth, are still correct.
  EXPECT_EQ(echoes[0], static_cast<uint8_t>(code[0] ^ 0xFF));
  EXPECT_EQ(echoes[4], code[4]);
  EXPECT_EQ(t.device.Session().outcome, SessionOutcome::PhaseFailed);
  EXPECT_EQ(t.device.Session().failedPhase, 2);
}

TEST(DeviceFaultsTest, AuthenticationFaults) {
  struct Case {
    const char* name;
    void (*apply)(DeviceFaults&);
    bool statusOk;      // the status after the challenge is BYTE_OK
    uint8_t finalStatus;
    size_t wrongEchoes;
  };
  const Case cases[] = {
      {"challenge-status", [](DeviceFaults& f) { f.challengeStatus = 0xEE; }, false, 0, 0},
      {"response-echo-wrong", [](DeviceFaults& f) { f.responseEchoWrongAt = 0; }, true, 0xAA, 1},
      {"final-fail", [](DeviceFaults& f) { f.finalStatus = 0xEE; }, true, 0xEE, 0},
  };
  for (const Case& k : cases) {
    DeviceConfig c;
    k.apply(c.faults);
    Talk t(c);
    t.ToDecision();
    t.Send(0xAA);
    const bool accepted = t.Authenticate();
    if (!k.statusOk) {
      EXPECT_FALSE(accepted) << k.name;
    } else {
      EXPECT_EQ(t.finalStatus, k.finalStatus) << k.name;
      size_t wrong = 0;
      // Counts how many of the ten echoes differ from the response the tool sent;
      // responseEchoWrongAt = 0 spoils only the first.
      for (size_t i = 0; i < 10; ++i) wrong += t.echoes[i] != t.key.expectedResponse[i];
      EXPECT_EQ(wrong, k.wrongEchoes) << k.name;
    }
    // Each case ends in AuthFailed, the response-echo case included, even though its final status
    // reads 0xAA.
    EXPECT_EQ(t.device.Session().outcome, SessionOutcome::AuthFailed) << k.name;
  }
}

TEST(DeviceFaultsTest, HelloFaultsAndSilence) {
  DeviceConfig wrong;
  wrong.faults.helloReply = Bytes{0x55, 0xAA, 0x98};
  Talk w(wrong);
  w.Send(0xAA);
  EXPECT_EQ(w.Take(5), (Bytes{0x55, 0xAA, 0x98}));
  // A repeated probe is still answered with the replaced reply, so the device stays waiting for a
  // probe.
  w.Send(0xAA);  // still waiting for a probe, still wrong
  EXPECT_EQ(w.Take(5), (Bytes{0x55, 0xAA, 0x98}));

  DeviceConfig missing;
  missing.faults.helloReply = Bytes{};
  Talk m(missing);
  m.Send(0xAA);
  EXPECT_TRUE(m.Quiet());

  DeviceConfig silent;
  // The count covers received bytes: the probe is byte 1 and answered, the 0xAA from byte 2 on
  // goes unanswered.
  silent.faults.silentAfterRx = 2;  // the probe is answered, nothing after
  Talk s(silent);
  s.Hello();
  s.Send(0xAA);
  EXPECT_TRUE(s.Quiet());
}

TEST(DeviceFaultsTest, VanishesAfterTheChosenByteCount) {
  DeviceConfig c;
  c.faults.goneAfterRx = 2;
  Talk t(c);
  t.Hello();
  EXPECT_FALSE(t.device.Vanished());
  t.Send(0xAA);
  // The second received byte makes the device vanish, the same count that silentAfterRx uses.
  EXPECT_TRUE(t.device.Vanished());
  EXPECT_TRUE(t.Quiet());  // the echo-check bytes never leave
}

// ---------------------------------------------------------------------------
// Robustness: whatever comes in, the device stays in a defined state.

TEST(DeviceRobustness, UnexpectedBytesEndTheSessionAndAProbeStillWorks) {
  struct Case { const char* name; Bytes afterPhases; };
  // Each stream breaks the protocol at a different depth: a marker, a section start, a header mode
  // of 7, a length with its top bit set, or a header code that does not decode.
  const Case cases[] = {
      {"bad marker", {0x77}},
      {"bad section start", {0xF1, 0xF1, 0x12}},
      {"bad section header mode", {0xF1, 0xF1, 0xB1, 0xAA, 0, 0, 0, 1, 0, 0, 0, 0, 7}},
      {"negative section length", {0xF1, 0xF1, 0xB1, 0xAA, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"bad app header", {0x1F, 0xF2, 1, 2, 3, 4, 5}},
  };
  for (const Case& k : cases) {
    Talk t;
    t.ToPhases();
    t.Send(k.afterPhases);
    t.Take(100);
    // A stream may leave the device still waiting mid-session; only when it is idle is the outcome
    // checked and a new probe tried.
    if (t.device.Idle()) {
      EXPECT_NE(t.device.Session().outcome, SessionOutcome::Completed) << k.name;
      t.Hello();
    }
  }
}

TEST(DeviceRobustness, RandomStreamsNeverCrashOrHang) {
  // A pseudo-random tool: mostly garbage, sometimes the right next bytes.
  uint64_t state = 12345;
  auto next = [&state] {
    // A 64-bit linear congruential step; its top byte is taken, so each run of the test sees the
    // same stream.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(state >> 56);
  };
  for (int run = 0; run < 100; ++run) {
    DeviceConfig c = Generation(run % 2 == 0 ? 1 : 2);
    // Two runs in three use baud 0 and one in three uses 115200, so both settings meet the same
    // random input.
    c.baud = run % 3 == 0 ? 115200 : 0;
    Talk t(c);
    for (int i = 0; i < 3000; ++i) {
      const uint8_t r = next();
      // Favour protocol bytes so that deep states are reached.
      static constexpr uint8_t kFavoured[] = {0xAA, 0x55, 0x99, 0xF1, 0xF2, 0xF3, 0xB1, 0xB2,
                                              0xD1, 0xCC, 0xEE, 0xFD, 0xEA, 0x00, 0x1F, 0x2F};
      // r below 96 picks a favoured byte, about three draws in eight; otherwise a fresh random
      // byte is sent.
      t.Send(r < 96 ? kFavoured[r % 16] : next());
      // Every fifth draw or so reads up to seven answer bytes, and time moves on 0 to 49 us per
      // byte, so answers pile up and fall due at varied moments.
      if (r % 5 == 0) t.Take(next() % 8);
      t.now += next() % 50;
    }
    // Draining up to a million bytes must empty the device's output, which shows it does not keep
    // producing answers for ever.
    t.Take(1'000'000);
    EXPECT_TRUE(t.Quiet());
  }
}

}  // namespace
}  // namespace zr90::sim
