// UpgradeState: the one record that holds a run's state, and the platform
// services it runs on. Every protocol function takes it as its first argument.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/run_record_hook.h"
#include "base/serial_port.h"

namespace zr90 {

class Clock;
class Console;
class LogFiles;
class PortLister;
class ProgramLocation;
struct ImageSet;
struct MessageCatalogue;

/// What the run uses of the operating system. The real services come from
/// the OS files; tests plug in a simulated device and a virtual clock.
struct Platform {
  Clock* clock = nullptr;
  Console* console = nullptr;
  SerialOpener* opener = nullptr;
  PortLister* ports = nullptr;
  ProgramLocation* program = nullptr;
  LogFiles* logFiles = nullptr;  // none: the log is opened as the C library opens it
};

struct DeviceIdentity {
  uint32_t softwareMajor = 0;  // 24 bits
  uint32_t softwareMinor = 0;  // 8 bits
  uint32_t serialNumber = 0;
  uint32_t bootLoaderMajor = 0;
  uint32_t bootLoaderMinor = 0;
};

struct LinkKey {
  std::array<uint8_t, 16> keyTable{};
  std::array<uint32_t, 6> derivedBytes{};
};

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

inline constexpr size_t kMessageBufferSize = 515;
inline constexpr uint8_t kOutputVerbose = 1;
inline constexpr uint8_t kOutputNormal = 2;

/// Reading the device back (upgrade/read_back.h): --verify, --skip-current,
/// and the serial numbers a station upgraded lately.
struct ReadBackOptions {
  bool verify = false;                    // a complete run reads the device back
  uint32_t verifyWithinSeconds = 120;     // how long the device may take to answer again
  bool skipCurrent = false;               // a device holding the carried versions is left alone
  std::vector<uint32_t> upgradedHere;     // serial numbers read back instead of upgraded
};

/// What the read-back found (upgrade/read_back.h).
enum class ReadBackResult : uint8_t {
  kNotRead,         // no read-back in this run
  kVerified,        // the device holds the carried version of every image sent
  kVersionsDiffer,  // it answered with other versions
  kNoAnswer,        // it did not answer within the time allowed
};

struct ReadBackState {
  ReadBackResult result = ReadBackResult::kNotRead;
  bool alreadyUpgraded = false;  // read back in place of an upgrade: upgradedHere named it
  DeviceIdentity identity;       // as read back (kVerified, kVersionsDiffer)
  std::string port;              // where it answered
  uint32_t waitedMs = 0;         // from the run's end to the answer, or the whole time allowed
};

// The run's state, grouped by the part of the tool that writes it. Every
// field keeps the name it has always had in this tool (hence the mixed case).

/// What the command line and the settings file chose (app/, upgrade/).
struct RunOptions {
  std::string logPath = "Log.txt";
  bool logPathChosen = false;  // --log named logPath: notices name it, and it is held exclusively
  bool batchRun = false;   // never waits for a key or without end; exits with its ending's status
  bool answerYes = false;  // the question is answered Y without reading a key
  bool EngineeringMode = false;
  RunHooks hooks;  // the record of --report, a parent's lines: told of the run's milestones
  ReadBackOptions readBack;
};

/// The console and the run log (ui/).
struct RunOutput {
  uint8_t Language = 0;
  uint8_t OutputMode = 0;
  FilePtr runLog;
  std::string logFailure;      // why runLog could not be created
  bool logNotRegular = false;  // logPath names a FIFO, a device or the like
  std::array<char, kMessageBufferSize> messageBuffer{};
  const MessageCatalogue* messages = nullptr;  // the chosen language's texts
};

/// The user's answer to the question: none before it, and after E, which
/// ends the question without one. The device hears it as one byte, made
/// where it is sent (upgrade/version_report.cpp).
enum class UpdateDecision : uint8_t { kNone, kYes, kNo };

/// What the versions call for and what the user answered (upgrade/).
struct UpgradeDecision {
  bool softwareUpdateNeeded = false;
  bool bootLoaderUpdateNeeded = false;
  UpdateDecision updateDecision = UpdateDecision::kNone;
};

/// The progress line (transfer/progress.cpp).
struct ProgressState {
  float progressTotal = 0.0f;
  float progressBase = 0.0f;
  float lastShownPercent = 0.0f;
  float progressStep = 0.0f;
};

/// The serial link (link/).
struct LinkState {
  std::unique_ptr<SerialPort> portHandle;
  std::string devicePortPath;  // the port the device answered on; empty until then
  bool timeLimitArmed = false;
  bool linkFault = false;
  bool quietErrors = false;
  bool portOpenFailed = false;
  bool portGoneReported = false;          // the gone-port time-out was printed
  bool watchStrayBytes = false;           // from the first phase marker: a byte no read asked for...
  bool outOfStep = false;                 // ...was seen, and the phase's exchanges stop
  uint32_t phaseStartMs = 0;              // tick at which the running phase began
  uint64_t phaseDeadlineMs = 0;           // a batch run's limit on it; 0: none
  bool phaseDeadlinePassed = false;       // the batch run ended a phase at its deadline
  std::vector<UnusablePort> unusablePorts;  // named after the failure screen
  std::vector<UnansweredPort> unansweredPorts;  // named after the unusable ones
  uint64_t bytesSent = 0;                   // taken by the port over the whole run
};

/// What the device told about itself and the key agreed with it (handshake/).
struct DeviceState {
  DeviceIdentity deviceIdentity;
  uint8_t ProtocolGeneration = 0;
  LinkKey linkKey;
};

/// The image transfer (transfer/).
struct TransferState {
  uint32_t bootImageSum = 0;
  std::array<uint8_t, 256> blockBuffer{};
  uint32_t imageOffset = 0;
  uint8_t failureCount = 0;
  uint32_t blocksResent = 0;  // blocks sent again after a rejected sum
};

struct UpgradeState {
  Platform platform;
  const ImageSet* images = nullptr;
  RunOptions options;
  RunOutput output;
  UpgradeDecision decision;
  ProgressState progress;
  LinkState link;
  DeviceState device;
  TransferState transfer;
  ReadBackState readBack;
};

}  // namespace zr90
