// The fault campaign's plan, its runs and its summary.
#include "tests/reliability/fault_campaign.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tests/rig/test_rig.h"
#include "tests/rig/run_fixture.h"

namespace zr90::reliability {
namespace {

using sim::LinkDirection;
using sim::LinkFault;
using sim::LinkFaultKind;

constexpr uint64_t kRunTimeLimitUs = 24ull * 3600 * 1'000'000;  // a run that gets here never ends
// Block size of the block-wise transfers. Section 3 data is expected in whole blocks, and
// MapExchanges lists block exchanges only for whole blocks.
constexpr size_t kBlockBytes = 256;
// Only the first 20 violation reports keep their text. The violation count covers every run.
constexpr size_t kViolationReportsKept = 20;
// Every fault kind. The full plan applies each one to every byte in both directions.
constexpr std::array<LinkFaultKind, 6> kAllKinds{LinkFaultKind::Drop,      LinkFaultKind::Change,
                                                 LinkFaultKind::Duplicate, LinkFaultKind::Insert,
                                                 LinkFaultKind::SilentFrom, LinkFaultKind::GoneFrom};
// Values that mean something to one side or the other: OK/yes, FAIL/no,
// nothing, all ones, the echo refusal.
constexpr std::array<uint8_t, 5> kTellingChanges{0xAA, 0xEE, 0x00, 0xFF, 0xDD};
// Inserted set values are limited to the OK/yes and FAIL/no bytes.
constexpr std::array<uint8_t, 2> kTellingInserts{0xAA, 0xEE};

// What the device truly needs, judged by the versions it really has rather than by the ones the
// tool read.
struct Needs {
  bool software;
  bool bootLoader;
};

// The carried test release is software 3.4 and BootLoader 1.4.
Needs NeedsOf(const Scenario& s) {
  // The minor is scaled by a tenth, in float. Software is needed at 3.4 or below, since equal
  // counts as in CompareVersions. The BootLoader is needed only below 1.4. A scenario with
  // software 3.5 therefore runs no software phase.
  const float software = static_cast<float>(s.software.major) + static_cast<float>(s.software.minor) / 10.0f;
  const float boot = static_cast<float>(s.bootLoader.major) + static_cast<float>(s.bootLoader.minor) / 10.0f;
  return {software <= 3.4f, boot < 1.4f};
}

// Most significant byte first: 0x01020304 gives 01 02 03 04.
std::vector<uint8_t> BigEndian(uint32_t word) {
  return {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 8),
          static_cast<uint8_t>(word)};
}

// The first length bytes of data, held within [0, data.size()]. A length of zero or below gives an
// empty vector.
std::vector<uint8_t> Bytes(std::span<const uint8_t> data, int32_t length) {
  const size_t n = length <= 0 ? 0 : std::min(data.size(), static_cast<size_t>(length));
  return {data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n)};
}

// One label per byte, so the index of a byte within one direction's vector names the exchange that
// byte belongs to.
void Add(std::vector<std::string>& labels, const std::string& label, size_t count) {
  labels.insert(labels.end(), count, label);
}

// What the device holds against what the tool carries, for the phases the
// tool ran, as the upgrade's session s received them.
Difference CompareDelivered(const sim::TestRig& rig, const sim::SessionRecord& s, std::string& where) {
  // Rebuilds what each phase the tool ran should have delivered. Mismatches the tool's sums would
  // cover go into checked; those nothing checks go into blind. The worst class wins: Checked, then
  // BlindSpot, then FramingOnly when every image matched but the session did not complete, else
  // None.
  const ImageSet& images = rig.Images();
  std::vector<std::string> checked;
  std::vector<std::string> blind;
  if (rig.state.decision.softwareUpdateNeeded) {
    for (size_t i = 0; i < 4; ++i) {
      const SpiSection& section = images.sections[i];
      // Section 2 is sent with length 0, so its header carries 0 and none of its data is expected.
      const int32_t length = i == 2 ? 0 : section.length;
      std::vector<uint8_t> header = BigEndian(static_cast<uint32_t>(length));
      const std::vector<uint8_t> address = BigEndian(kSectionFlashAddress[i]);
      header.insert(header.end(), address.begin(), address.end());
      // Header layout: 4 length bytes, 4 address bytes and the mode byte, nine in all, as
      // "spi.header" in MapExchanges.
      header.push_back(kSectionTransferMode[i]);
      const std::string name = "section " + std::to_string(i);
      if (s.sections[i].header != header) blind.push_back(name + " header");
      // Only whole blocks of section 3 are expected: a length of 1000 gives 768 bytes.
      const size_t sentLength = i == 3 ? static_cast<size_t>(length) / kBlockBytes * kBlockBytes
                                       : static_cast<size_t>(length);
      if (s.sections[i].data != Bytes(section.data, static_cast<int32_t>(sentLength))) {
        (i == 3 ? checked : blind).push_back(name + " data");
      }
    }
    // A session that never saw the end of the SPI sections counts as checked.
    if (!s.sectionsEnded) checked.push_back("SPI close");
    const std::array<uint8_t, 5> code = sim::AppHeaderCode(static_cast<uint32_t>(images.app.transferSize));
    if (s.appHeader != std::vector<uint8_t>(code.begin(), code.end())) checked.push_back("App header");
    if (s.app != Bytes(images.app.data, images.app.transferSize)) checked.push_back("App data");
  }
  if (rig.state.decision.bootLoaderUpdateNeeded) {
    std::vector<uint8_t> header = BigEndian(static_cast<uint32_t>(images.bootLoader.transferSize));
    const std::vector<uint8_t> address = BigEndian(sim::kBootAddress);
    header.insert(header.end(), address.begin(), address.end());
    if (s.bootHeader != header) blind.push_back("BootLoader length and address");
    if (s.bootLoader != Bytes(images.bootLoader.data, images.bootLoader.transferSize)) {
      checked.push_back("BootLoader data");
    }
  }
  // where gets the checked names when there are any, otherwise the blind ones, joined with ", ".
  const std::vector<std::string>& named = checked.empty() ? blind : checked;
  for (const std::string& n : named) where += (where.empty() ? "" : ", ") + n;
  if (!checked.empty()) return Difference::Checked;
  if (!blind.empty()) return Difference::BlindSpot;
  // Every image matched, yet the session ended otherwise. where is replaced by the device's
  // session outcome.
  if (s.outcome != sim::SessionOutcome::Completed) {
    where = std::string("device session ") + sim::OutcomeName(s.outcome);
    return Difference::FramingOnly;
  }
  return Difference::None;
}

// All five identity fields the tool read must equal the device's configuration.
bool IdentityAsReported(const DeviceIdentity& read, const sim::DeviceConfig& device) {
  return read.softwareMajor == device.software.major && read.softwareMinor == device.software.minor &&
         read.serialNumber == device.serialNumber && read.bootLoaderMajor == device.bootLoader.major &&
         read.bootLoaderMinor == device.bootLoader.minor;
}

// Whether the device sent its whole identity reply in the session the tool
// ended with, and no byte it sent in that session up to the reply's last was
// lost on the way (the tool's reads are counted, so a lost echo-check byte
// costs it an identity byte too).
bool IdentityArrivedWhole(const CampaignCase& c, const sim::SessionRecord& session) {
  if (!session.identityEndTx) return false;
  if (!c.fault || c.fault->direction != LinkDirection::ToTool) return true;
  const LinkFault& f = *c.fault;
  // identityEndTx lies one past the reply's last byte, so a smaller index hits that byte or an
  // earlier one.
  const bool lastByteOrEarlier = f.index < *session.identityEndTx;
  switch (f.kind) {
    // A drop costs the tool an identity byte only from the session's first byte on. An earlier
    // drop falls in a session the tool did not end with.
    case LinkFaultKind::Drop: return !(lastByteOrEarlier && f.index >= session.firstTx);
    case LinkFaultKind::SilentFrom:
    // Silence or loss of the port from the reply's end or earlier means its remaining bytes never
    // came.
    case LinkFaultKind::GoneFrom: return !lastByteOrEarlier;
    // Changes, duplicates and inserts still deliver every byte the device sent.
    default: return true;
  }
}

// Declining, or finding nothing to update, rests on the identity the tool
// read. On the versions the device reported it is sound. On others it is a
// blind spot of the protocol only when every identity byte came and one was
// changed (or one more put in) on the way; without the whole reply, the tool
// decided on versions it never had.
void JudgeIdentityDecision(const CampaignCase& c, const sim::TestRig& rig, CaseResult& result) {
  // The tool read the true versions, so its decision to decline or do nothing needs no further
  // judgement.
  if (IdentityAsReported(rig.state.device.deviceIdentity, rig.device.Config())) return;
  // A run without a fault, or one that lost identity bytes, becomes a violation. Only a whole
  // reply altered in transit counts as the protocol's blind spot.
  if (c.fault && IdentityArrivedWhole(c, rig.device.Session())) {
    result.identityChanged = true;
  } else {
    result.judgement.violations.push_back("declined or nothing to update without the whole identity reply");
  }
}

bool SameVersion(const sim::Version& held, uint32_t carriedWord) {
  return held.major == VersionMajor(carriedWord) && held.minor == VersionMinor(carriedWord);
}

// Done must mean that the device finished and holds the carried version of
// every image it needed (by the versions it truly had, not the ones the tool
// read). Where it does not, the class says why.
std::string UnfinishedClass(const CampaignCase& c, const sim::TestRig& rig, const CaseResult& result) {
  // Returns empty when every needed image carries the carried version. Otherwise it first checks
  // whether the tool skipped a needed phase over the versions it read, and then classifies by how
  // the delivered data differed.
  const Needs needs = NeedsOf(*c.scenario);
  const sim::VersionPair& installed = rig.device.Installed();
  const ImageSet& images = rig.Images();
  const bool softwareMissing = needs.software && !SameVersion(installed.software, images.app.version);
  const bool bootLoaderMissing = needs.bootLoader && !SameVersion(installed.bootLoader, images.bootLoader.version);
  if (!softwareMissing && !bootLoaderMissing) return {};
  if (needs.software && rig.state.decision.softwareUpdateNeeded != 1) return "needed phase skipped: software read as newer";
  if (needs.bootLoader && rig.state.decision.bootLoaderUpdateNeeded != 1) {
    return "needed phase skipped: BootLoader read as current";
  }
  // Checked and None fall to "other".
  switch (result.difference) {
    case Difference::LostStep: return "out of step";
    case Difference::FramingOnly: return "a closing byte lost";
    case Difference::BlindSpot: return "left waiting: " + result.differenceWhere;
    default: return "other";
  }
}

// Images the device did not need are ignored, whatever it holds.
bool HoldsEveryNeededImage(const Scenario& scenario, const sim::TestRig& rig) {
  const Needs needs = NeedsOf(scenario);
  const sim::VersionPair& installed = rig.device.Installed();
  const ImageSet& images = rig.Images();
  return (!needs.software || SameVersion(installed.software, images.app.version)) &&
         (!needs.bootLoader || SameVersion(installed.bootLoader, images.bootLoader.version));
}

// The read-back opens the port again and its hello starts a new session on
// the device, which replaces the record of the upgrade's. Kept here as the
// first open after the user's yes finds it (the run's own port search lies
// before the question).
class UpgradeSessionKeeper final : public SerialOpener {
 public:
  UpgradeSessionKeeper(SerialOpener& inner, const sim::TestRig& rig) : inner_(inner), rig_(rig) {}
  OpenResult Open(const std::string& path) override {
    // The upgrade session is captured once, at the first open after the yes. kept_ then stops
    // later opens from replacing it.
    if (!kept_ && rig_.state.decision.updateDecision == UpdateDecision::kYes) {
      kept_ = rig_.device.Session();
      // The transcript length at that moment marks where the upgrade's conversation ends and the
      // read-back's begins.
      transcriptAtEnd_ = rig_.deviceLink->Transcript().size();
    }
    return inner_.Open(path);
  }
  /// The conversation's entries up to the read-back (all without one).
  size_t UpgradeTranscriptSize() const { return kept_ ? transcriptAtEnd_ : rig_.deviceLink->Transcript().size(); }
  std::string GroupToJoin(const std::string& path) override { return inner_.GroupToJoin(path); }
  // Without a read-back, the live session is still the upgrade's.
  const sim::SessionRecord& UpgradeSession() const { return kept_ ? *kept_ : rig_.device.Session(); }

 private:
  SerialOpener& inner_;
  const sim::TestRig& rig_;
  std::optional<sim::SessionRecord> kept_;
  size_t transcriptAtEnd_ = 0;
};

// The same wait as the device stream run uses: BootLoader size / 466 + 5 s, plus 2 ms. A
// 23,300-byte BootLoader gives 55.002 s.
uint64_t DeviceUpdateWaitUs(const ImageSet& images) {
  const double seconds = static_cast<double>(images.bootLoader.transferSize) / 466.0 + 5.0;
  return static_cast<uint64_t>(seconds * 1e6) + 2000;
}

// Any result other than kNoAnswer is reported as versions that differ.
const char* ReadBackWhy(const UpgradeState& state) {
  return state.readBack.result == ReadBackResult::kNoAnswer ? "no answer" : "versions differ";
}

// Two uppercase hex digits: 0x0A gives "0A".
std::string Hex(uint8_t byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on string::insert here.
std::string WithThousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of following digits is a multiple of three:
    // 1234567 gives 1,234,567.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// Labels of image data bytes. The full plan gives them no set-value changes or inserts.
bool IsBulkData(const std::string& label) {
  return label == "spi.block" || label == "app.block" || label == "boot.block" || label == "spi.bytewise-data";
}

const char* DirectionName(LinkDirection direction) {
  return direction == LinkDirection::ToDevice ? "to device" : "to tool";
}

}  // namespace

// Both scenarios run every phase: software 3.3 is at most 3.4, and BootLoaders 1.2 and 1.3 are
// below 1.4. They differ in the protocol generation, which the BootLoader version selects.
std::vector<Scenario> CoreScenarios() {
  return {{"generation 1, every phase", {3, 3}, {1, 2}}, {"generation 2, every phase", {3, 3}, {1, 3}}};
}

// Software 3.5 lies above 3.4 and skips the software phases. BootLoader 1.4 is not below 1.4 and
// skips its phase.
std::vector<Scenario> FullScenarios() {
  std::vector<Scenario> scenarios = CoreScenarios();
  scenarios.push_back({"generation 1, BootLoader only", {3, 5}, {1, 2}});
  scenarios.push_back({"generation 2, software only", {3, 3}, {1, 4}});
  return scenarios;
}

// "?" appears only for a value outside the listed kinds.
const char* KindName(LinkFaultKind kind) {
  switch (kind) {
    case LinkFaultKind::Drop: return "drop";
    case LinkFaultKind::Change: return "change";
    case LinkFaultKind::Duplicate: return "duplicate";
    case LinkFaultKind::Insert: return "insert";
    case LinkFaultKind::SilentFrom: return "silent";
    case LinkFaultKind::GoneFrom: return "gone";
  }
  return "?";
}

// Lists, for each direction, the exchange label of every byte of the fault-free conversation in
// sending order. A fault's index into these lists names the exchange it hits. Section and image
// sizes come from sim::MakeTestImageSet.
ExchangeMap MapExchanges(const Scenario& scenario) {
  const std::unique_ptr<sim::TestImageSet> owned = sim::MakeTestImageSet();
  const ImageSet& images = owned->set;
  const Needs needs = NeedsOf(scenario);
  const bool generation2 = sim::GenerationFor(scenario.bootLoader) == 2;
  // Generation 2 sends a two-byte block sum and a confirm byte per block. Generation 1 sends a
  // one-byte sum.
  const size_t sumBytes = generation2 ? 2 : 1;
  ExchangeMap map;
  std::vector<std::string>& out = map.toDevice;
  std::vector<std::string>& in = map.toTool;

  Add(out, "probe", 1);
  Add(in, "probe.reply", 3);
  Add(out, "echo-check.start", 1);
  Add(in, "echo-check.bytes", 4);
  Add(out, "echo-check.echo", 4);
  Add(in, "echo-check.status", 1);
  // The identity reply is 14 bytes, counted after the echo-check status.
  Add(in, "identity", 14);
  Add(out, "decision", 1);
  Add(out, "auth.opening", 3);
  Add(in, "auth.opening-reply", 3);
  Add(in, "auth.challenge", 16);
  Add(out, "auth.challenge-echo", 16);
  Add(in, "auth.status", 1);
  Add(out, "auth.response", 10);
  Add(in, "auth.response-echo", 10);
  Add(in, "auth.final-status", 1);

  if (needs.software) {
    Add(out, "spi.marker", 1);
    Add(out, "spi.erase", 1);
    Add(in, "spi.erase-echo", 1);
    for (size_t i = 0; i < 4; ++i) {
      Add(out, "spi.section-start", 1);
      Add(in, "spi.section-start-echo", 1);
      Add(out, "spi.section-ok", 1);
      Add(out, "spi.header", 9);
      const size_t length = i == 2 ? 0 : static_cast<size_t>(images.sections[i].length);
      // Mode 0 sections go byte by byte with no sum exchange.
      if (kSectionTransferMode[i] == 0) {
        Add(out, "spi.bytewise-data", length);
        continue;
      }
      // Only whole blocks: a tail shorter than 256 bytes adds no entries.
      for (size_t block = 0; block < length / kBlockBytes; ++block) {
        Add(out, "spi.block", kBlockBytes);
        Add(in, "spi.block-sum", sumBytes);
        Add(out, "spi.verdict", 1);
        if (generation2) Add(in, "spi.block-confirm", 1);
      }
    }
    Add(out, "spi.end", 1);
    Add(in, "spi.end-echo", 1);
    Add(out, "spi.end-ok", 1);
    Add(out, "spi.closing", 1);
    Add(out, "app.marker", 1);
    Add(out, "app.header", 5);
    Add(in, "app.header-echo", 5);
    // App blocks always use a one-byte sum, whatever the generation, and each is followed by a
    // status byte and its echo.
    for (size_t block = 0; block < static_cast<size_t>(images.app.transferSize) / kBlockBytes; ++block) {
      Add(out, "app.block", kBlockBytes);
      Add(in, "app.block-sum", 1);
      Add(out, "app.verdict", 1);
      Add(in, "app.status", 1);
      Add(out, "app.status-echo", 1);
    }
    Add(out, "app.closing", 1);
  } else {
    Add(out, "spi.skip", 1);
    Add(out, "app.skip", 1);
  }

  if (needs.bootLoader) {
    Add(out, "boot.marker", 1);
    Add(out, "boot.erase", 1);
    Add(in, "boot.erase-echo", 1);
    Add(out, "boot.length", 4);
    Add(out, "boot.address", 4);
    for (size_t block = 0; block < static_cast<size_t>(images.bootLoader.transferSize) / kBlockBytes; ++block) {
      Add(out, "boot.block", kBlockBytes);
      Add(in, "boot.block-sum", sumBytes);
      Add(out, "boot.verdict", 1);
      if (generation2) Add(in, "boot.block-confirm", 1);
    }
    // Generation 2 also asks for a four-byte sum of the whole BootLoader.
    if (generation2) {
      Add(out, "boot.sum-request", 1);
      Add(in, "boot.image-sum", 4);
    }
    Add(out, "boot.closing", 1);
  } else {
    Add(out, "boot.skip", 1);
  }
  return map;
}

// Builds a rig for the scenario with at most one link fault and answers 'y', then 'q'. After the
// run it judges the ending and then classifies what the device received against what the tool
// reported. A non-null report collects the transcript, the device's events and the console output.
CaseResult RunCase(const CampaignCase& c, std::string* report) {
  sim::TestRigOptions options = testing::DeviceWith(c.scenario->software, c.scenario->bootLoader);
  options.device.baud = c.scenario->baud;
  options.device.versionsAfter = c.scenario->after.versionsAfter;
  options.device.bootBusyUs = c.scenario->after.bootBusyUs;
  options.device.restartUs = c.scenario->after.restartUs;
  sim::TestRig rig(options);
  if (c.fault) rig.deviceLink->faults.push_back(*c.fault);
  const ImageSet& images = rig.Images();
  // The write budget is four times one pass over the image section, the App and the BootLoader,
  // plus 1024. Writing more than that stops the run.
  const uint64_t wholeRunBytes = static_cast<uint64_t>(images.sections[kImageSectionIndex].length) +
                                 static_cast<uint64_t>(images.app.transferSize) +
                                 static_cast<uint64_t>(images.bootLoader.transferSize) + 1024;
  Activity activity(rig.clock, 4 * wholeRunBytes);
  sim::ScriptedConsole& console = rig.console;
  console.OnEachUse([&] { activity.Note(); });
  activity.SetLimitlessRead(
      [&] { return ReadsWithoutLimitByDesign(rig.state, console.Chunks(), activity.LastWriteSize()); });
  console.QueueKeys("yq");
  WatchedOpener opener(rig.opener, activity);
  // The keeper is outermost so it sees each open before the watched opener passes it on.
  UpgradeSessionKeeper keeper(opener, rig);
  rig.state.platform.opener = &keeper;
  rig.clock.SetTimeLimitUs(kRunTimeLimitUs);
  // Verify scenarios run as a batch with a read-back after the upgrade.
  if (c.scenario->verify) {
    rig.state.options.batchRun = true;
    rig.state.options.readBack.verify = true;
  }

  RunFacts facts;
  facts.batchRun = rig.state.options.batchRun;
  facts.chunks = &console.Chunks();
  RunAndRecordExit(rig.state, facts);
  const bool held = facts.exit == Exit::QuietTooLong || facts.exit == Exit::WroteTooMuch;
  if (!held) activity.Close();
  facts.log = rig.LogText();
  facts.longestQuietUs = activity.LongestQuietUs();
  facts.lastActivityUs = activity.LastUs();
  facts.endUs = rig.clock.NowUs();
  facts.lastWriteSize = activity.LastWriteSize();
  facts.devicePresent = !rig.deviceLink->Gone();
  facts.generation = rig.state.device.ProtocolGeneration;
  facts.timeLimitArmed = rig.state.link.timeLimitArmed;
  facts.updateDecision = rig.state.decision.updateDecision;
  facts.allowedQuietUs = std::max(kLongestGuardedQuietUs, DeviceUpdateWaitUs(images));
  // A batch run ends a wait without limit after its stall limit (printing
  // nothing before), and the read-back sleeps between its rounds while no
  // port can be opened: both are quiet by design, and bounded.
  if (c.scenario->verify) {
    // With verifyWithinSeconds at 30, the read-back may stay quiet for up to 92 s.
    const uint64_t readBackUs = (uint64_t{rig.state.options.readBack.verifyWithinSeconds} + 62) * 1'000'000;
    const uint64_t stallUs = (uint64_t{kBatchStallLimitMs} + 2000) * 1000;
    facts.allowedQuietUs = std::max({facts.allowedQuietUs, stallUs, readBackUs});
  }

  CaseResult result;
  result.judgement = Judge(facts);
  // Only a declined or up-to-date ending rests on the identity the tool read.
  if (result.judgement.ending == Ending::DeclinedOrUpToDate) JudgeIdentityDecision(c, rig, result);
  const bool notVerified = result.judgement.ending == Ending::NotVerified;
  if (result.judgement.ending == Ending::UpgradeDone || notVerified) {
    // Compared against the upgrade's session, not against the read-back's newer one.
    const sim::SessionRecord& session = keeper.UpgradeSession();
    result.difference = CompareDelivered(rig, session, result.differenceWhere);
    // Generation 1 and the App phase compare one byte of the block sum, and
    // the device answers neither the tool's verdict (generation 1), nor its
    // echo of the App status, nor the driver's closing bytes. A device that
    // lost one of those bytes, or dropped out of the session over a spoiled
    // one, never finishes; if it answers stray bytes (its hello reply to a
    // 0xAA inside a block), one in 256 passes for a sum.
    const bool droppedOut = session.outcome != sim::SessionOutcome::Completed || session.number > 1;
    const bool eightBitSumsOnly = rig.state.device.ProtocolGeneration == 1 || result.differenceWhere == "App data";
    // A checked difference becomes LostStep only where the device dropped out and the phase relies
    // on eight-bit sums alone.
    if (result.difference == Difference::Checked && droppedOut && eightBitSumsOnly) {
      result.difference = Difference::LostStep;
    }
    // A checked difference that survives this step is a violation on a run reported done. On a run
    // that was not verified, the read-back already reported it.
    if (result.difference == Difference::Checked && !notVerified) {
      result.judgement.violations.push_back("reported done, but the device holds a different " +
                                            result.differenceWhere);
    }
    (notVerified ? result.caught : result.unfinished) = UnfinishedClass(c, rig, result);
    if (!result.unfinished.empty()) result.unfinishedWhere = c.exchange;
  }
  // An out-of-step failure, or a read-back that did not verify, where the
  // device finished and holds every image it needed is a false alarm.
  const bool outOfStepFailure = result.judgement.ending == Ending::PhaseFailed && rig.state.link.outOfStep;
  if ((outOfStepFailure || notVerified) && HoldsEveryNeededImage(*c.scenario, rig)) {
    result.falseAlarm = notVerified ? std::string("not verified (") + ReadBackWhy(rig.state) + ")" : "out of step";
  }
  result.virtualUs = rig.clock.NowUs();
  const std::vector<sim::TranscriptEntry>& transcript = rig.deviceLink->Transcript();
  // Counts only the bytes up to the read-back, so toToolStream holds the upgrade's conversation
  // alone.
  for (size_t i = 0; i < keeper.UpgradeTranscriptSize(); ++i) {
    const sim::TranscriptEntry& e = transcript[i];
    if (e.direction == LinkDirection::ToDevice) {
      ++result.toDeviceBytes;
    } else {
      ++result.toToolBytes;
      result.toToolStream.push_back(e.byte);
    }
  }
  if (report != nullptr) {
    *report += "conversation (> to the device, < to the tool):\n" + rig.deviceLink->TranscriptText();
    *report += "device events:\n";
    for (const std::string& event : rig.device.Events()) *report += "  " + event + "\n";
    *report += "console:\n" + console.Output() + "\n";
  }
  rig.state.link.portHandle.reset();  // the wrapper must not outlive the opener
  return result;
}

// In the full plan every byte gets all six kinds, and every byte outside image data also gets five
// set-value changes and two set-value inserts: 13 cases for such a byte, 6 for a data byte.
// Otherwise each exchange gets one randomly placed byte per kind.
std::vector<CampaignCase> PlanCases(const std::vector<Scenario>& scenarios, bool full, uint64_t seed) {
  std::vector<CampaignCase> cases;
  uint64_t random = seed;
  // A 64-bit linear congruential step returning the top 31 bits, so one seed always yields the
  // same plan.
  const auto next = [&random]() {
    random = random * 6364136223846793005ull + 1442695040888963407ull;
    return random >> 33;
  };
  for (const Scenario& scenario : scenarios) {
    const ExchangeMap map = MapExchanges(scenario);
    for (const LinkDirection direction : {LinkDirection::ToDevice, LinkDirection::ToTool}) {
      const std::vector<std::string>& labels = direction == LinkDirection::ToDevice ? map.toDevice : map.toTool;
      const auto add = [&](uint64_t index, LinkFaultKind kind, std::optional<uint8_t> value) {
        // Each case points at its scenario, so the scenarios vector must outlive the cases and not
        // reallocate.
        cases.push_back({&scenario, LinkFault{direction, index, kind, value}, labels[index]});
      };
      if (full) {
        for (uint64_t index = 0; index < labels.size(); ++index) {
          for (LinkFaultKind kind : kAllKinds) add(index, kind, std::nullopt);
          if (IsBulkData(labels[index])) continue;
          for (uint8_t value : kTellingChanges) add(index, LinkFaultKind::Change, value);
          for (uint8_t value : kTellingInserts) add(index, LinkFaultKind::Insert, value);
        }
        continue;
      }
      // One byte of each exchange for each kind, anywhere in the exchange.
      std::map<std::string, std::vector<uint64_t>> indicesOf;
      // order keeps each label's first appearance, so the cases follow the conversation rather
      // than the map's alphabetical order.
      std::vector<std::string> order;
      for (uint64_t index = 0; index < labels.size(); ++index) {
        if (indicesOf[labels[index]].empty()) order.push_back(labels[index]);
        indicesOf[labels[index]].push_back(index);
      }
      for (const std::string& label : order) {
        const std::vector<uint64_t>& indices = indicesOf[label];
        // A fresh index is drawn for each kind. The 14 identity bytes, for example, give next() %
        // 14.
        for (LinkFaultKind kind : kAllKinds) add(indices[next() % indices.size()], kind, std::nullopt);
      }
    }
  }
  return cases;
}

// For example: "generation 1, every phase: change to tool byte 10 (identity) value FF".
std::string Describe(const CampaignCase& c) {
  std::string text = c.scenario->name + ": ";
  if (!c.fault) return text + "no fault";
  text += std::string(KindName(c.fault->kind)) + " " + DirectionName(c.fault->direction) + " byte " +
          std::to_string(c.fault->index) + " (" + c.exchange + ")";
  if (c.fault->value) text += " value " + Hex(*c.fault->value);
  return text;
}

void Summary::Add(const CampaignCase& c, const CaseResult& result) {
  ++runs;
  if (!c.fault) ++faultFree;
  if (c.fault) {
    std::string kind = KindName(c.fault->kind);
    // Set-value faults are counted as kinds of their own, such as "change to a set value".
    if (c.fault->value) kind += c.fault->kind == LinkFaultKind::Change ? " to a set value" : " of a set value";
    ++faultsByKind[kind];
    ++faultsByDirection[DirectionName(c.fault->direction)];
    ++runsByExchange[std::string(DirectionName(c.fault->direction)) + ": " + c.exchange];
  }
  ++endings[static_cast<size_t>(result.judgement.ending)];
  // What a run reported done holds; a run not verified reported nothing.
  const Difference difference =
      result.judgement.ending == Ending::UpgradeDone ? result.difference : Difference::None;
  if (difference == Difference::BlindSpot) {
    ++blindSpots;
    ++blindSpotsWhere[result.differenceWhere];
  }
  if (difference == Difference::FramingOnly) ++framingOnly;
  if (difference == Difference::LostStep) {
    ++lostStep;
    ++lostStepWhere[c.exchange + " -> " + result.differenceWhere];
  }
  if (!result.unfinished.empty()) {
    ++unfinished;
    ++unfinishedByClass[result.unfinished];
    ++unfinishedWhere[result.unfinished + ": " + (c.fault ? std::string(KindName(c.fault->kind)) + " " +
                                                               DirectionName(c.fault->direction) + ": "
                                                         : std::string()) +
                      result.unfinishedWhere];
  }
  if (!result.caught.empty()) {
    ++caught;
    ++caughtByClass[result.caught];
  }
  if (!result.falseAlarm.empty()) {
    ++falseAlarms;
    ++falseAlarmsWhere[result.falseAlarm + ": " +
                       (c.fault ? std::string(KindName(c.fault->kind)) + " " + DirectionName(c.fault->direction) +
                                      ": " + c.exchange
                                : c.scenario->name + ", no fault")];
  }
  if (result.identityChanged) {
    ++identityChanged;
    // identityChanged is set only on a run with a fault, so c.fault is present here.
    ++identityChangedWhere[std::string(KindName(c.fault->kind)) + " " + DirectionName(c.fault->direction) + ": " +
                           c.exchange];
  }
  longestVirtualUs = std::max(longestVirtualUs, result.virtualUs);
  if (!result.judgement.violations.empty()) {
    ++violations;
    if (violationReports.size() < kViolationReportsKept) {
      std::string report = Describe(c);
      for (const std::string& v : result.judgement.violations) report += "\n    " + v;
      violationReports.push_back(report);
    }
  }
}

// Each count line has its label left-aligned in 58 columns and the count right-aligned in 10, with
// thousands separators. Maps print in key order.
std::string Summary::Text(const std::string& title) const {
  std::string text;
  char line[160];
  const auto put = [&](const char* label, uint64_t n) {
    std::snprintf(line, sizeof line, "  %-58s %10s\n", label, WithThousands(n).c_str());
    text += line;
  };
  text += title + "\n";
  put("runs", runs);
  put("  of them fault-free (each scenario, also paced at 115200 baud)", faultFree);
  text += "faults by kind:\n";
  for (const auto& [kind, n] : faultsByKind) put(kind.c_str(), n);
  text += "faults by direction:\n";
  for (const auto& [direction, n] : faultsByDirection) put(direction.c_str(), n);
  size_t toDevice = 0;
  // Counts distinct exchanges, not runs, split by their direction prefix.
  for (const auto& [exchange, n] : runsByExchange) toDevice += exchange.starts_with("to device") ? 1 : 0;
  std::snprintf(line, sizeof line, "exchanges faulted: %zu to the device, %zu to the tool\n", toDevice,
                runsByExchange.size() - toDevice);
  text += line;
  text += "endings:\n";
  for (size_t i = 0; i < kEndingCount; ++i) {
    // The Unknown ending is printed only if it occurred. Every other ending is printed even at
    // zero.
    if (endings[i] != 0 || i != static_cast<size_t>(Ending::Unknown)) {
      put(EndingName(static_cast<Ending>(i)), endings[i]);
    }
  }
  text += "reported done with a different image only where the protocol has no sum:\n";
  put("blind spots", blindSpots);
  for (const auto& [where, n] : blindSpotsWhere) put(("  " + where).c_str(), n);
  put("reported done, images right, a closing byte lost", framingOnly);
  text += "reported done, the device did not finish (8-bit sums; verdicts, status echo unanswered):\n";
  put("device out of step at a byte it never answers", lostStep);
  for (const auto& [where, n] : lostStepWhere) put(("  " + where).c_str(), n);
  text += "declined or nothing to update on versions changed in transit (the identity has no sum):\n";
  put("identity changed on the way", identityChanged);
  for (const auto& [where, n] : identityChangedWhere) put(("  " + where).c_str(), n);
  text += "reported done while the device did not finish, or lacks the carried version of an image it needed:\n";
  put("done, device unfinished", unfinished);
  for (const auto& [why, n] : unfinishedByClass) put(("  " + why).c_str(), n);
  text += "  by fault:\n";
  for (const auto& [where, n] : unfinishedWhere) put(("    " + where).c_str(), n);
  text += "not verified when read back, the device did not finish or lacks an image it needed (caught):\n";
  put("caught by the read-back", caught);
  for (const auto& [why, n] : caughtByClass) put(("  " + why).c_str(), n);
  text += "phase failed as out of step, or not verified, the device finished with every image it needed:\n";
  put("false alarms", falseAlarms);
  for (const auto& [where, n] : falseAlarmsWhere) put(("  " + where).c_str(), n);
  std::snprintf(line, sizeof line, "longest run: %.1f s of virtual time\n", static_cast<double>(longestVirtualUs) / 1e6);
  text += line;
  put("violations", violations);
  for (const std::string& report : violationReports) text += "  " + report + "\n";
  return text;
}

}  // namespace zr90::reliability
