// The record --report keeps of a run, on the virtual clock: every ending of
// the exit-status table gives its outcome and status, the device's facts as
// far as the run got, each phase with its bytes, resends and time, and the
// pending record a signal would write. All records are checked against the
// documented JSON Schema at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/run_endings.h"
#include "base/record_ending.h"
#include "base/report_file.h"
#include "base/upgrade_state.h"
#include "images/sha256.h"
#include "link/protocol_bytes.h"
#include "tests/rig/test_rig.h"
#include "upgrade/read_back.h"
#include "upgrade/run_record.h"
#include "upgrade/upgrade.h"

namespace zr90 {
namespace {

struct KeptRecord {
  std::string text;
  size_t runningDurationAt = PendingRecord::kNoRunningPhase;
  uint32_t runningSinceTickMs = 0;
};

class MemoryReportFile final : public ReportFile {
 public:
  bool Append(std::string_view line) override {
    pending.clear();
    if (full) return false;
    lines.emplace_back(line);
    return true;
  }
  void KeepPending(const PendingRecord& record) override {
    pending = record.text;
    pendingHistory.push_back({std::string(record.text), record.runningDurationAt, record.runningSinceTickMs});
  }
  std::string_view WriteFailure() const override {
    return "--report runs.jsonl: the run's record could not be written (No space left on device)";
  }

  bool full = false;  // every append fails
  std::vector<std::string> lines;
  std::string pending;
  std::vector<KeptRecord> pendingHistory;
};

// Checks the records against the documented schema with python3-jsonschema
// (tests/check_run_records.py).
void ExpectMatchSchema(const std::vector<std::string>& records, const std::string& name) {
#ifdef _WIN32
  (void)records;
  (void)name;  // the schema check runs in the Linux suite
#else
  const std::string path = std::string(ZR90_BINARY_DIR) + "/run_record_test_" + name + ".jsonl";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (const std::string& record : records) out << record;
  }
  const std::string command =
      std::string(ZR90_PYTHON) + " '" + std::string(ZR90_SOURCE_DIR) + "/tests/check_run_records.py' '" + path + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
#endif
}

// The line a signal would write from a kept record: the running phase's
// duration in its place, then the ending.
std::string Interrupted(const KeptRecord& kept, int status, uint32_t durationMs) {
  std::string text = kept.text;
  if (kept.runningDurationAt != PendingRecord::kNoRunningPhase) {
    text.insert(kept.runningDurationAt, std::to_string(durationMs));
  }
  char ending[kRecordEndingMax];
  const size_t length = FormatRecordEnding(sim::kVirtualDayUtcMs, status, ending);
  return text + std::string(ending, length);
}

/// A device that needs both updates: software 3.3, BootLoader 1.3.
sim::TestRigOptions DeviceNeedingBoth() {
  sim::TestRigOptions options;
  options.device.software = {3, 3};
  options.device.bootLoader = {1, 3};
  return options;
}

struct RecordedRun {
  int status = -1;
  std::string line;
  MemoryReportFile file;
};

void RunRecorded(sim::TestRig& rig, RecordedRun& run) {
  RunRecorder recorder(run.file, "bench-7", rig.state);
  rig.state.options.hooks.Add(recorder);
  try {
    run.status = RunUpgrade(rig.state);
  } catch (const sim::ProcessEnded& ended) {
    run.status = ended.exitStatus;
  } catch (const sim::EndlessWait&) {
    run.status = -1;
  }
  rig.state.options.hooks = RunHooks{};
  if (run.file.full) return;
  ASSERT_EQ(run.file.lines.size(), 1u);
  run.line = run.file.lines.front();
}

uint64_t NumberAfter(const std::string& line, const std::string& key, size_t from = 0) {
  const size_t at = line.find("\"" + key + "\":", from);
  return at == std::string::npos ? UINT64_MAX : std::stoull(line.substr(at + key.size() + 3));
}

bool Has(const std::string& line, const std::string& fragment) { return line.find(fragment) != std::string::npos; }

struct EndingCase {
  const char* name;
  std::function<void(sim::TestRigOptions&)> apply;
  const char* keys;
  bool batch;
  int status;  // recorded; a batch run also exits with it
  const char* outcome;
  std::vector<std::string> fragments;  // each in the record
};

void NoChange(sim::TestRigOptions&) {}

const std::string kIdentified =
    R"("port":"COM3","tool_version":"1.7")";
const std::string kSerial = R"("serial":"ZR-0012ABCD","software_before":"3.3","bootloader_before":"1.3")";
const std::string kNeedsBoth = R"("needed":["software","bootloader"])";
const std::string kUnknownDevice =
    R"("serial":null,"software_before":null,"bootloader_before":null,"needed":null,"phases":[])";

TEST(RunRecord, EveryEndingRecordsItsOutcomeAndStatus) {
  const EndingCase cases[] = {
      {"upgrade completed", NoChange, "y", true, 0, "complete",
       {kIdentified, kSerial, kNeedsBoth, R"("name":"spi","result":"done")", R"("name":"app","result":"done")",
        R"("name":"bootloader","result":"done")",
        // Not read back: the versions after are not measured, the expected ones stand beside them.
        R"("software_after":null,"bootloader_after":null,"software_expected":"3.4","bootloader_expected":"1.4",)"
        R"("read_back":null,)"}},
      {"nothing needed", [](sim::TestRigOptions& o) { o.device.software = {3, 5}; o.device.bootLoader = {1, 4}; },
       "", true, 0, "up_to_date",
       {R"("needed":[],"phases":[])", R"("error_codes":[],"first_error":null,"refused_step":null)", R"("software_expected":"3.5","bootloader_expected":"1.4")"}},
      {"only the BootLoader needed", [](sim::TestRigOptions& o) { o.device.software = {3, 5}; }, "y", true, 0,
       "complete", {R"("needed":["bootloader"],"phases":[{"phase":3,)", R"("software_expected":"3.5","bootloader_expected":"1.4")"}},
      {"declined with N", NoChange, "n", true, 5, "declined",
       {kSerial, kNeedsBoth, R"("phases":[])", R"("software_expected":"3.3","bootloader_expected":"1.3")"}},
      {"declined with E", NoChange, "xE", true, 5, "declined", {kNeedsBoth, R"("phases":[])"}},
      {"input ended at the question", NoChange, "", true, 5, "declined", {kNeedsBoth}},
      {"authentication refused", [](sim::TestRigOptions& o) { o.device.faults.finalStatus = BYTE_FAIL; }, "y", true,
       4, "refused", {kSerial, R"("phases":[])", R"("software_expected":"3.3")",
                      R"("error_codes":[12],"first_error":"authentication refused: this tool may not upgrade this device","refused_step":"authentication")"}},
      {"echo check refused", [](sim::TestRigOptions& o) { o.device.faults.refuseEchoCheck = true; }, "", true, 4,
       "refused", {kIdentified, kUnknownDevice, R"("software_expected":null,"bootloader_expected":null)",
                   R"("error_codes":[1],"first_error":"the device refused the echo check at the start","refused_step":"echo_check")"}},
      {"device silent at its identity", [](sim::TestRigOptions& o) { o.device.faults.silentAfterTx = 8; }, "", true,
       4, "refused", {kUnknownDevice, R"("refused_step":"identity")"}},
      {"App header refused", [](sim::TestRigOptions& o) { o.device.faults.appHeaderEchoWrong[2] = true; }, "y",
       true, 4, "refused",
       {R"("name":"spi","result":"done")", R"("name":"app","result":"refused")",
        R"("software_expected":null,"bootloader_expected":"1.3")", R"("refused_step":"app_header")"}},
      {"a phase failed", [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; }, "y", true, 1,
       "phase_failed", {R"("name":"app","result":"failed")", R"("software_expected":null,"bootloader_expected":"1.3")",
                        R"("refused_step":null)"}},
      {"cable pulled in a phase", [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 200; }, "y", true, 1,
       "cable_pulled", {R"("phases":[{"phase":1,"name":"spi","result":"failed")", R"("software_expected":null)",
                        R"("error_codes":[13,)", R"x("first_error":"a byte from the device did not come in time (often: the cable was pulled)")x"}},
      {"cable pulled at the identity read", [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 3; }, "",
       true, 1, "cable_pulled", {kIdentified, kUnknownDevice}},
      {"cable pulled in the authentication", [](sim::TestRigOptions& o) { o.device.faults.goneAfterRx = 10; }, "y",
       true, 1, "cable_pulled", {kSerial, R"("phases":[])", R"("software_expected":"3.3")"}},
      {"no device", [](sim::TestRigOptions& o) { o.devicePort = false; }, "", true, 3, "no_device",
       {R"("port":null)", kUnknownDevice}},
      // A run without --batch records the status its ending has in the table.
      {"interactive: completed", NoChange, "yk", false, 0, "complete", {R"("batch":false)"}},
      {"interactive: declined", NoChange, "nk", false, 5, "declined", {R"("batch":false)"}},
      {"interactive: a phase failed", [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; },
       "y", false, 1, "phase_failed", {R"("batch":false)"}},
      {"interactive: no device", [](sim::TestRigOptions& o) { o.devicePort = false; }, "", false, 3, "no_device",
       {R"("batch":false)"}},
  };
  std::vector<std::string> records;
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = DeviceNeedingBoth();
    c.apply(options);
    sim::TestRig rig(options);
    rig.console.QueueKeys(c.keys);
    rig.state.options.batchRun = c.batch;
    RecordedRun run;
    RunRecorded(rig, run);
    if (c.batch) {
      EXPECT_EQ(run.status, c.status);
    }
    const std::string& line = run.line;
    EXPECT_TRUE(line.ends_with(",\"exit_status\":" + std::to_string(c.status) + "}\n")) << line;
    EXPECT_TRUE(Has(line, std::string(R"("outcome":")") + c.outcome + "\"")) << line;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_TRUE(line.starts_with(R"({"started_utc":"2026-03-02T10:00:00.000Z","host":"bench-7",)")) << line;
    EXPECT_TRUE(Has(line, R"("ended_utc":"2026-03-02T)")) << line;
    for (const std::string& fragment : c.fragments) EXPECT_TRUE(Has(line, fragment)) << fragment << "\n" << line;
    // The path as JSON text: on Windows its backslashes are escaped.
    std::string log = "\"log\":";
    AppendJsonString(log, (rig.WorkDir() / "Log.txt").string());
    EXPECT_TRUE(Has(line, log)) << line;
    records.push_back(line);
  }
  ExpectMatchSchema(records, "endings");
}

// Phase 2's bytes: its marker, the five header bytes, each block with its
// BYTE_OK and status echo, the resent block with its BYTE_FAIL, BYTE_DONE.
// The versions after a run are what the device answered when read back,
// beside what it is expected to hold; a device that answered with other
// versions ends not verified.
TEST(RunRecord, AReadBackRecordsWhatTheDeviceAnswered) {
  struct Case {
    const char* name;
    sim::Version software;
    std::vector<uint32_t> upgradedHere;
    int status;
    std::vector<std::string> fragments;
    sim::VersionsAfter versionsAfter = sim::VersionsAfter::SessionCompleted;
  };
  const Case cases[] = {
      {"verified", {3, 4}, {}, 0,
       {R"("outcome":"complete",)", R"("software_after":"3.4","bootloader_after":"1.4","software_expected":"3.4",)"
        R"("bootloader_expected":"1.4","read_back":{"result":"verified","port":"COM3","serial":"ZR-0012ABCD",)"
        R"("upgraded_here":false,"waited_ms":)"}},
      {"versions differ", {3, 3}, {}, ExitStatusOf(RunEnding::kNotVerified),
       {R"("outcome":"not_verified",)", R"("software_after":"3.3","bootloader_after":"1.4","software_expected":"3.4",)",
        R"("read_back":{"result":"versions_differ",)"},
       sim::VersionsAfter::Never},
      {"upgraded here lately", {3, 4}, {0x0012ABCD}, 0,
       {R"("needed":[],"phases":[],"outcome":"up_to_date",)", R"("software_after":"3.4","bootloader_after":"1.4",)",
        R"("upgraded_here":true,"waited_ms":0})"}},
  };
  std::vector<std::string> records;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options;
    options.device.software = c.software;
    options.device.bootLoader = {1, 4};
    options.device.versionsAfter = c.versionsAfter;
    sim::TestRig rig(options);
    rig.state.options.batchRun = true;
    rig.state.options.answerYes = true;
    rig.state.options.readBack.verify = true;
    rig.state.options.readBack.upgradedHere = c.upgradedHere;
    RecordedRun run;
    RunRecorded(rig, run);
    EXPECT_EQ(run.status, c.status);
    for (const std::string& fragment : c.fragments) EXPECT_TRUE(Has(run.line, fragment)) << fragment << "\n" << run.line;
    records.push_back(run.line);
  }
  ExpectMatchSchema(records, "read_back");
}

TEST(RunRecord, APhaseCountsItsBytesResendsAndTime) {
  sim::TestRigOptions options = DeviceNeedingBoth();
  options.device.faults.wrongSumAttempts[2] = {2};
  sim::TestRig rig(options);
  rig.state.options.batchRun = true;
  rig.state.options.answerYes = true;
  RecordedRun run;
  RunRecorded(rig, run);
  const uint64_t appBytes = 1 + 5 + 3 * (256 + 2) + (256 + 1) + 1;
  EXPECT_TRUE(Has(run.line, R"({"phase":2,"name":"app","result":"done","bytes_sent":)" + std::to_string(appBytes) +
                                R"(,"blocks_resent":1,)"))
      << run.line;
  EXPECT_TRUE(Has(run.line, R"("name":"spi","result":"done","bytes_sent":)")) << run.line;
  // Phase 1's length and address words wait five seconds of virtual time.
  const size_t spiDuration = run.line.find("\"duration_ms\":", run.line.find("\"name\":\"spi\""));
  EXPECT_GE(std::stoul(run.line.substr(spiDuration + 14)), 5000u * 4);
}

// A signal in the middle of a phase writes the pending record: the run so
// far, the phase in progress marked interrupted.
TEST(RunRecord, ThePendingRecordFollowsTheRun) {
  sim::TestRigOptions options = DeviceNeedingBoth();
  sim::TestRig rig(options);
  rig.state.options.batchRun = true;
  rig.state.options.answerYes = true;
  RecordedRun run;
  RunRecorded(rig, run);
  const std::vector<KeptRecord>& pending = run.file.pendingHistory;
  ASSERT_GE(pending.size(), 9u);  // start, 3 milestones, 3 phase starts and completions
  EXPECT_TRUE(Has(pending.front().text, R"("port":null,)"));
  EXPECT_TRUE(Has(pending.front().text, R"("outcome":"interrupted")"));
  const auto inAppPhase = std::find_if(pending.begin(), pending.end(), [](const KeptRecord& record) {
    return Has(record.text, R"("name":"app","result":"interrupted")");
  });
  ASSERT_NE(inAppPhase, pending.end());
  EXPECT_TRUE(Has(inAppPhase->text, R"("name":"spi","result":"done")"));
  EXPECT_TRUE(Has(inAppPhase->text, R"("software_expected":null,"bootloader_expected":"1.3")"));
  // The running phase's duration is the file's to fill in at the signal,
  // counted from the phase's start: after the SPI phase's own time.
  ASSERT_NE(inAppPhase->runningDurationAt, PendingRecord::kNoRunningPhase);
  EXPECT_TRUE(inAppPhase->text.substr(0, inAppPhase->runningDurationAt).ends_with(R"("name":"app","result":"interrupted","bytes_sent":0,"blocks_resent":0,"duration_ms":)"))
      << inAppPhase->text;
  const auto inSpiPhase = std::find_if(pending.begin(), pending.end(), [](const KeptRecord& record) {
    return Has(record.text, R"("name":"spi","result":"interrupted")");
  });
  ASSERT_NE(inSpiPhase, pending.end());
  EXPECT_GE(inAppPhase->runningSinceTickMs - inSpiPhase->runningSinceTickMs, 5000u * 4);
  EXPECT_TRUE(Has(Interrupted(*inAppPhase, 143, 4321), R"("duration_ms":4321}])")) << inAppPhase->text;
  for (const KeptRecord& record : pending) {
    EXPECT_TRUE(Has(record.text, R"("outcome":"interrupted")"));
    EXPECT_EQ(record.text.find('\n'), std::string::npos);
    EXPECT_EQ(record.runningDurationAt != PendingRecord::kNoRunningPhase, Has(record.text, R"("result":"interrupted")"));
  }
  EXPECT_TRUE(run.file.pending.empty());  // appending dropped it
  std::vector<std::string> records{run.line};
  for (const KeptRecord& record : pending) records.push_back(Interrupted(record, 143, 4321));
  ExpectMatchSchema(records, "pending");
}

// A phase the run ended in counts only its own bytes and resends, as a
// completed one does: the handshake's bytes before it are not its own.
TEST(RunRecord, APhaseCutOffCountsOnlyItsOwnBytes) {
  sim::TestRigOptions options = DeviceNeedingBoth();
  options.device.faults.appStatus = {{2, BYTE_FAIL}};
  sim::TestRig rig(options);
  rig.state.options.batchRun = true;
  rig.state.options.answerYes = true;
  RecordedRun run;
  RunRecorded(rig, run);
  ASSERT_EQ(run.status, 1);
  const size_t app = run.line.find(R"("name":"app","result":"failed")");
  ASSERT_NE(app, std::string::npos) << run.line;
  const uint64_t spiBytes = NumberAfter(run.line, "bytes_sent");
  const uint64_t appBytes = NumberAfter(run.line, "bytes_sent", app);
  // Its marker, the five header bytes, two blocks with their BYTE_OK and
  // status echo (the device's status after the second is BYTE_FAIL), then
  // BYTE_FAIL for the phase.
  EXPECT_EQ(appBytes, 1 + 5 + 2 * (256 + 2) + 1) << run.line;
  EXPECT_LT(spiBytes + appBytes, rig.state.link.bytesSent);
}

// A record the file did not take is said on standard error, and a batch
// run that would have ended 0 or 1 ends 2, so that its script sees it.
TEST(RunRecord, ARecordNotWrittenIsSaidAndFailsTheBatchRun) {
  const struct {
    const char* name;
    std::function<void(sim::TestRigOptions&)> apply;
    int status;
  } cases[] = {
      {"completed", NoChange, 2},
      {"a phase failed", [](sim::TestRigOptions& o) { o.device.faults.appStatus = {{2, BYTE_FAIL}}; }, 2},
      {"no device", [](sim::TestRigOptions& o) { o.devicePort = false; }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TestRigOptions options = DeviceNeedingBoth();
    c.apply(options);
    sim::TestRig rig(options);
    rig.state.options.batchRun = true;
    rig.state.options.answerYes = true;
    RecordedRun run;
    run.file.full = true;
    testing::internal::CaptureStderr();
    RunRecorded(rig, run);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(said, "zr90-upgrade: --report runs.jsonl: the run's record could not be written (No space left on "
                    "device)\n");
  }
}

// The log's path as the record names it is absolute, also where the run
// was given a relative one: a record read elsewhere still finds the log.
TEST(RunRecord, TheLogIsNamedByItsAbsolutePath) {
  sim::TestRigOptions options;
  options.device.software = {3, 5};
  options.device.bootLoader = {1, 4};
  sim::TestRig rig(options);
  rig.state.options.batchRun = true;
  rig.state.options.logPath = "relative.log";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(rig.WorkDir());
  RecordedRun run;
  RunRecorded(rig, run);
  std::filesystem::current_path(before);
  std::string log = "\"log\":";
  AppendJsonString(log, (std::filesystem::canonical(rig.WorkDir()) / "relative.log").string());
  EXPECT_TRUE(Has(run.line, log)) << run.line;
}

TEST(RunRecord, TheReleaseNamesEachImageBySha256) {
  sim::TestRig rig;
  const ImageSet& images = rig.Images();
  const std::string release = ReleaseJson(images);
  EXPECT_TRUE(release.starts_with(R"({"software":"3.4","bootloader":"1.4","images":[{"file":"config_block.bin",)"))
      << release;
  EXPECT_TRUE(Has(release, R"({"file":"app.bin","bytes":768,"sha256":")" + Sha256Hex(images.app.data) + "\"}"));
  EXPECT_TRUE(Has(release, R"({"file":"bootloader.bin","bytes":512,"sha256":")" +
                               Sha256Hex(images.bootLoader.data) + "\"}"));
  EXPECT_FALSE(Has(release, "section0.bin"));  // the test images carry none
}

TEST(RunRecord, StringsAreEscapedAndKeptUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"COM3", R"("COM3")"},
      {R"(C:\runs\"a".txt)", R"("C:\\runs\\\"a\".txt")"},
      {"tab\there\nline\x01", R"("tab\u0009here\u000aline\u0001")"},
      {"\xE5\x8F\xB0\xE5\x8C\x97-PC", "\"\xE5\x8F\xB0\xE5\x8C\x97-PC\""},  // UTF-8 stays
      {"big5 \xA5\x78", R"("big5 \ufffdx")"},                              // not UTF-8: replaced
      {"\x1f\x7f \x1e", R"("\u001f\u007f \u001e")"},  // the last control characters too
      {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", R"("\ufffd\ufffd \ufffd\ufffd\ufffd \ufffd\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(RunRecord, EndingTimesAreIso8601Utc) {
  char text[kUtcTextLength];
  const struct {
    int64_t ms;
    const char* iso;
  } cases[] = {{0, "1970-01-01T00:00:00.000Z"},
               {951'782'400'000, "2000-02-29T00:00:00.000Z"},
               {1'772'409'600'000 + 36'005'250, "2026-03-02T10:00:05.250Z"},
               {4'107'542'399'999, "2100-02-28T23:59:59.999Z"}};
  for (const auto& c : cases) {
    FormatUtc(c.ms, text);
    EXPECT_EQ(std::string(text, kUtcTextLength), c.iso);
  }
  char ending[kRecordEndingMax];
  const size_t length = FormatRecordEnding(0, 143, ending);
  EXPECT_EQ(std::string(ending, length), ",\"ended_utc\":\"1970-01-01T00:00:00.000Z\",\"exit_status\":143}\n");
}

}  // namespace
}  // namespace zr90
