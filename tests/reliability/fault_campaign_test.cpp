// Whole runs with one link fault, judged as the fault campaign judges them,
// and the judgement itself: it must reject the endings, logs and waits that
// the tool must never show.
#include <gtest/gtest.h>

#include "tests/reliability/fault_campaign.h"

namespace zr90::reliability {
namespace {

using sim::LinkDirection;
using sim::LinkFault;
using sim::LinkFaultKind;

uint64_t LastIndexOf(const std::vector<std::string>& labels, const std::string& label) {
  for (size_t i = labels.size(); i-- > 0;) {
    if (labels[i] == label) return i;
  }
  ADD_FAILURE() << "no " << label;
  return 0;
}

struct PulledCableCase {
  Scenario scenario;
  const char* lastByteOfPhase;  // the tool's last byte inside the phase
  const char* errorLine;
};

// The port goes away at the tool's last byte of a phase: the phase has
// already heard everything it waits for, but the device never hears that
// byte. The phase must fail, not pass the run on to success.
TEST(PulledCable, AtTheLastByteOfAPhaseTheRunEndsInThatPhasesErrorLine) {
  const PulledCableCase cases[] = {
      {{"generation 1", {3, 3}, {1, 2}}, "boot.verdict", ",Updata3 Error\n"},
      {{"generation 2, software only", {3, 3}, {1, 4}}, "app.status-echo", ",Updata2 Error\n"},
      {{"generation 2", {3, 3}, {1, 3}}, "spi.end-ok", ",Updata1 Error\n"},
  };
  for (const PulledCableCase& c : cases) {
    const ExchangeMap map = MapExchanges(c.scenario);
    const uint64_t index = LastIndexOf(map.toDevice, c.lastByteOfPhase);
    std::string report;
    const CaseResult result =
        RunCase({&c.scenario, LinkFault{LinkDirection::ToDevice, index, LinkFaultKind::GoneFrom, {}},
                 c.lastByteOfPhase},
                &report);
    SCOPED_TRACE(std::string(c.scenario.name) + ", " + c.lastByteOfPhase + "\n" + report.substr(report.find("console:")));
    EXPECT_STREQ(EndingName(result.judgement.ending), EndingName(Ending::PhaseFailed));
    EXPECT_TRUE(result.judgement.violations.empty());
    EXPECT_NE(report.find(c.errorLine), std::string::npos);
  }
}

struct IdentityFaultCase {
  LinkFaultKind kind;
  const char* identityByte;  // "first" or "last"
  Ending ending;
  bool identityChanged;
};

// A lost identity byte ends as a refused identity; a changed one may lead to
// "nothing to update" on versions the device never had, which the protocol
// cannot tell (the reply has no sum) and the campaign counts apart.
TEST(IdentityFaults, ALostByteIsARefusalAChangedOneABlindSpot) {
  const Scenario bootLoaderOnly{"generation 1, BootLoader only", {3, 5}, {1, 2}};
  const IdentityFaultCase cases[] = {
      {LinkFaultKind::SilentFrom, "last", Ending::IdentityRefused, false},
      {LinkFaultKind::Drop, "first", Ending::IdentityRefused, false},
      {LinkFaultKind::GoneFrom, "first", Ending::IdentityRefused, false},
      // BootLoader minor 2 XOR 0x5A reads as 1.88, newer than the carried 1.4.
      {LinkFaultKind::Change, "last", Ending::DeclinedOrUpToDate, true},
  };
  const ExchangeMap map = MapExchanges(bootLoaderOnly);
  const uint64_t last = LastIndexOf(map.toTool, "identity");
  for (const IdentityFaultCase& c : cases) {
    const uint64_t index = std::string_view(c.identityByte) == "last" ? last : last - 13;
    const CaseResult result =
        RunCase({&bootLoaderOnly, LinkFault{LinkDirection::ToTool, index, c.kind, {}}, "identity"});
    SCOPED_TRACE(std::string(KindName(c.kind)) + " at the " + c.identityByte + " identity byte");
    EXPECT_STREQ(EndingName(result.judgement.ending), EndingName(c.ending));
    EXPECT_TRUE(result.judgement.violations.empty());
    EXPECT_EQ(result.identityChanged, c.identityChanged);
  }
}

std::vector<ConsoleChunk> Chunks(std::initializer_list<const char*> texts) {
  std::vector<ConsoleChunk> chunks;
  uint64_t at = 0;
  for (const char* text : texts) chunks.push_back({at += 1000, text});
  return chunks;
}

struct JudgeCase {
  const char* name;
  RunFacts facts;
  std::vector<ConsoleChunk> chunks;
  Ending ending;
  bool violation;
};

RunFacts Facts(Exit exit, std::string log) {
  RunFacts facts;
  facts.exit = exit;
  facts.exitCode = 0;
  facts.log = std::move(log);
  facts.generation = 2;
  return facts;
}

TEST(Judgement, AcceptsOnlyAllowedEndingsMatchingLogsAndBoundedWaits) {
  std::vector<JudgeCase> cases;
  {
    JudgeCase c{"phase error line, then the endless wait", Facts(Exit::EndlessWait, "Phase-3\n X,Updata3 Error\n"),
                Chunks({"Phase-3\n", " X,Updata3 Error\n"}), Ending::PhaseFailed, false};
    cases.push_back(c);
  }
  {
    JudgeCase c{"endless wait after a progress line", Facts(Exit::EndlessWait, "Updated 40%\n"),
                Chunks({"Updated 40%\n"}), Ending::Unknown, true};
    cases.push_back(c);
  }
  {
    JudgeCase c{"ErrorCode_2, then the endless wait", Facts(Exit::EndlessWait, "ErrorCode_13\nErrorCode_2\n"),
                Chunks({"ErrorCode_13\n", "ErrorCode_2\n"}), Ending::IdentityRefused, false};
    cases.push_back(c);
  }
  {
    JudgeCase c{"console-only texts are not looked for in the log", Facts(Exit::EndlessWait, ""),
                Chunks({"Error3!!!!!\n"}), Ending::AppHeaderRefused, false};
    cases.push_back(c);
  }
  {
    JudgeCase c{"a logged line missing from the log", Facts(Exit::EndlessWait, "ErrorCode_1\n"),
                Chunks({"ErrorCode_13\n", "ErrorCode_1\n"}), Ending::EchoRefused, true};
    cases.push_back(c);
  }
  {
    JudgeCase c{"a guarded wait of 62 s", Facts(Exit::Returned, ""), Chunks({}), Ending::DeclinedOrUpToDate, true};
    c.facts.longestQuietUs = 62'000'000;
    cases.push_back(c);
  }
  {
    JudgeCase c{"generation 2 waiting without limit after a block", Facts(Exit::QuietTooLong, "Phase-1\n"),
                Chunks({"Phase-1\n"}), Ending::Unknown, true};
    c.facts.lastWriteSize = 256;
    cases.push_back(c);
  }
  {
    JudgeCase c{"the App sum read waits without limit by design", Facts(Exit::QuietTooLong, "Phase-2\n"),
                Chunks({"Phase-2\n"}), Ending::HeldInSumWait, false};
    c.facts.lastWriteSize = 256;
    cases.push_back(c);
  }
  {
    JudgeCase c{"waiting without limit on a gone port", Facts(Exit::QuietTooLong, "Phase-2\n"),
                Chunks({"Phase-2\n"}), Ending::Unknown, true};
    c.facts.lastWriteSize = 256;
    c.facts.devicePresent = false;
    cases.push_back(c);
  }
  {
    JudgeCase c{"generation 1 resends without end", Facts(Exit::WroteTooMuch, "Phase-3\n"), Chunks({"Phase-3\n"}),
                Ending::HeldInResendLoop, false};
    c.facts.generation = 1;
    cases.push_back(c);
  }
  {
    JudgeCase c{"a batch run read back and not verified", Facts(Exit::Returned, "Read back: no answer\n"),
                Chunks({"Read back: no answer\n"}), Ending::NotVerified, false};
    c.facts.batchRun = true;
    c.facts.exitCode = 6;
    c.facts.updateDecision = UpdateDecision::kYes;
    cases.push_back(c);
  }
  {
    JudgeCase c{"a batch run that failed but returned a phase's status", Facts(Exit::Returned, "Phase-3\n"),
                Chunks({"Phase-3\n"}), Ending::Unknown, true};
    c.facts.batchRun = true;
    c.facts.exitCode = 1;
    c.facts.updateDecision = UpdateDecision::kYes;
    cases.push_back(c);
  }
  {
    JudgeCase c{"a batch run's exit 0 after a phase error line", Facts(Exit::BatchExit, " X,Updata3 Error\n"),
                Chunks({" X,Updata3 Error\n"}), Ending::PhaseFailed, true};
    c.facts.batchRun = true;
    cases.push_back(c);
  }
  for (JudgeCase& c : cases) {
    c.facts.chunks = &c.chunks;
    const Judgement judgement = Judge(c.facts);
    EXPECT_STREQ(EndingName(judgement.ending), EndingName(c.ending)) << c.name;
    EXPECT_EQ(!judgement.violations.empty(), c.violation) << c.name;
  }
}

struct VerifyCase {
  const char* name;
  sim::VersionsAfter versionsAfter;
  uint64_t restartUs;
  const char* faultAt;  // the last byte of this exchange to the device dropped; null: no fault
  Ending ending;
  const char* falseAlarm;
  const char* caught;  // the class of a device left unfinished that the read-back caught
};

// A batch run that reads the device back: it is judged on the ending after
// the read-back and on what the device truly installed, whatever the
// read-back's own session made of the device's record.
TEST(FaultCampaign, WithTheReadBackDoneMeansTheDeviceHoldsTheCarriedImages) {
  const VerifyCase cases[] = {
      {"reports once its session completes", sim::VersionsAfter::SessionCompleted, 0, nullptr, Ending::UpgradeDone, "",
       ""},
      {"reports once every block is accepted", sim::VersionsAfter::BlocksAccepted, 0, nullptr, Ending::UpgradeDone, "",
       ""},
      {"restarts for 3 s", sim::VersionsAfter::SessionCompleted, 3'000'000, nullptr, Ending::UpgradeDone, "", ""},
      {"never reports its new versions", sim::VersionsAfter::Never, 0, nullptr, Ending::NotVerified,
       "not verified (versions differ)", ""},
      {"the closing byte lost", sim::VersionsAfter::SessionCompleted, 0, "boot.closing", Ending::NotVerified, "",
       "a closing byte lost"},
  };
  for (const VerifyCase& c : cases) {
    Scenario scenario{"generation 1, every phase", {3, 3}, {1, 2}};
    scenario.verify = true;
    scenario.after.versionsAfter = c.versionsAfter;
    scenario.after.restartUs = c.restartUs;
    std::optional<LinkFault> fault;
    if (c.faultAt != nullptr) {
      fault = LinkFault{LinkDirection::ToDevice, LastIndexOf(MapExchanges(scenario).toDevice, c.faultAt),
                        LinkFaultKind::Drop, {}};
    }
    std::string report;
    const CaseResult result = RunCase({&scenario, fault, c.faultAt != nullptr ? c.faultAt : ""}, &report);
    SCOPED_TRACE(std::string(c.name) + "\n" + report.substr(report.find("console:")));
    EXPECT_STREQ(EndingName(result.judgement.ending), EndingName(c.ending));
    EXPECT_TRUE(result.judgement.violations.empty());
    EXPECT_EQ(result.unfinished, "");
    EXPECT_EQ(result.falseAlarm, c.falseAlarm);
    EXPECT_EQ(result.caught, c.caught);
    if (c.ending == Ending::UpgradeDone) {
      // Judged on the upgrade's session, not the read-back's.
      EXPECT_EQ(result.difference, Difference::None);
      const ExchangeMap map = MapExchanges(scenario);
      EXPECT_EQ(result.toDeviceBytes, map.toDevice.size());
    }
  }
}

TEST(FaultCampaign, ExchangeMapMatchesACleanRunByteForByte) {
  for (const Scenario& scenario : FullScenarios()) {
    const ExchangeMap map = MapExchanges(scenario);
    const CaseResult clean = RunCase({&scenario, std::nullopt, ""});
    EXPECT_STREQ(EndingName(clean.judgement.ending), EndingName(Ending::UpgradeDone)) << scenario.name;
    EXPECT_TRUE(clean.judgement.violations.empty()) << scenario.name;
    EXPECT_EQ(clean.toDeviceBytes, map.toDevice.size()) << scenario.name;
    EXPECT_EQ(clean.toToolBytes, map.toTool.size()) << scenario.name;
  }
}

}  // namespace
}  // namespace zr90::reliability
