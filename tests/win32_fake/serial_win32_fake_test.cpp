// The Windows serial port against the scripted system: what a pulled cable
// or a line error looks like to it, the line settings it writes over what a
// port reports, and the read time-outs it gives for a bounded read.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_system.h"
#include "platform/serial_port.h"

namespace zr90 {
namespace {

using win32_fake::Fake;

// A port opened as the search opens it, with the scripted system fresh.
class Win32PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32_fake::Reset();
    OpenResult opened = Win32SerialOpener().Open("COM3");
    ASSERT_NE(opened.port, nullptr);
    port_ = std::move(opened.port);
  }

  int ClearCalls() const {
    int count = 0;
    for (const std::string& call : Fake().calls) count += call == "ClearCommError" ? 1 : 0;
    return count;
  }

  std::unique_ptr<SerialPort> port_;
};

struct FailureCase {
  const char* title;
  bool failedWrite;  // else a failed read
  win32_fake::WriteStep write;
  DWORD readError;
  win32_fake::ClearStep clear;
  bool gone;
};

TEST_F(Win32PortTest, AFailedCallIsGoneOnlyWhenClearCommErrorFailsToo) {
  const std::vector<FailureCase> cases = {
      {"read fails 5, port refuses", false, {}, ERROR_ACCESS_DENIED, {false, 0, ERROR_ACCESS_DENIED}, true},
      {"read fails 22, port refuses", false, {}, ERROR_BAD_COMMAND, {false, 0, ERROR_BAD_COMMAND}, true},
      {"read fails 1617, port refuses", false, {}, ERROR_DEVICE_REMOVED, {false, 0, ERROR_DEVICE_REMOVED}, true},
      {"read fails 995 after an overrun", false, {}, ERROR_OPERATION_ABORTED, {true, CE_OVERRUN, 0}, false},
      {"write fails 31, port refuses", true, {false, 0, ERROR_GEN_FAILURE}, 0, {false, 0, ERROR_GEN_FAILURE}, true},
      {"write fails 1167, port refuses", true, {false, 0, ERROR_DEVICE_NOT_CONNECTED}, 0,
       {false, 0, ERROR_DEVICE_NOT_CONNECTED}, true},
      {"write fails 21 as under Wine", true, {false, 0, ERROR_NOT_READY}, 0, {false, 0, ERROR_NOT_READY}, true},
      {"write fails with an unlisted code, port refuses", true, {false, 0, 121}, 0, {false, 0, 121}, true},
      {"write fails 995 after a framing error", true, {false, 0, ERROR_OPERATION_ABORTED}, 0, {true, CE_FRAME, 0},
       false},
      {"write takes nothing, port refuses", true, {true, 0, 0}, 0, {false, 0, ERROR_NOT_READY}, true},
      {"write takes nothing, port answers", true, {true, 0, 0}, 0, {true, 0, 0}, false},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    Fake().clears.push_back(c.clear);
    if (c.failedWrite) {
      Fake().writes.push_back(c.write);
      EXPECT_EQ(port_->Write(std::vector<uint8_t>{0xAA}).ok, c.write.ok);
    } else {
      Fake().reads.push_back({false, -1, c.readError});
      EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 0U);
    }
    EXPECT_EQ(ClearCalls(), 1);
    EXPECT_EQ(port_->IsGone(), c.gone);
    if (c.gone) {
      // A gone port costs nothing more: no call reaches the system.
      const size_t callsBefore = Fake().calls.size();
      EXPECT_EQ(port_->ReadOne(1000).count, 0U);
      EXPECT_FALSE(port_->Write(std::vector<uint8_t>{0xAA}).ok);
      EXPECT_EQ(Fake().calls.size(), callsBefore);
    } else {
      // A line error: the link carries on.
      Fake().reads.push_back({true, 0x55, 0});
      const ReadResult got = port_->ReadOne(kWaitAsConfigured);
      EXPECT_EQ(got.count, 1U);
      EXPECT_EQ(got.byte, 0x55);
    }
  }
}

// The bytes waiting are the driver's input queue; a port that no longer
// answers the question is gone and has none.
TEST_F(Win32PortTest, BytesWaitingAreTheInputQueueAndAPortThatCannotSayIsGone) {
  Fake().clears.push_back({true, 0, 0, 3});
  EXPECT_EQ(port_->BytesWaiting(), 3U);
  EXPECT_FALSE(port_->IsGone());
  Fake().clears.push_back({false, 0, ERROR_DEVICE_REMOVED, 0});
  EXPECT_EQ(port_->BytesWaiting(), 0U);
  EXPECT_TRUE(port_->IsGone());
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(ERROR_DEVICE_REMOVED));
  const size_t callsBefore = Fake().calls.size();
  EXPECT_EQ(port_->BytesWaiting(), 0U);
  EXPECT_EQ(Fake().calls.size(), callsBefore);
}

TEST_F(Win32PortTest, EmptyReadsAskThePortEveryHalfSecond) {
  ASSERT_TRUE(port_->SetTimeouts(kLinkTimeouts));  // an empty read takes 1 ms
  // A driver that keeps answering: asked once per half second of quiet.
  for (int i = 0; i < 1200; ++i) port_->ReadOne(kWaitAsConfigured);
  EXPECT_EQ(ClearCalls(), 2);
  EXPECT_FALSE(port_->IsGone());

  // A byte ends the quiet run; the next half second starts afresh.
  Fake().reads.push_back({true, 0x42, 0});
  EXPECT_EQ(port_->ReadOne(kWaitAsConfigured).count, 1U);
  for (int i = 0; i < 499; ++i) port_->ReadOne(kWaitAsConfigured);
  EXPECT_EQ(ClearCalls(), 2);

  // A driver that reports success with nothing after the cable is pulled,
  // as Wine does: gone within half a second.
  Fake().clears.push_back({false, 0, ERROR_NOT_READY});
  int reads = 0;
  while (!port_->IsGone() && reads < 10000) {
    port_->ReadOne(kWaitAsConfigured);
    ++reads;
  }
  EXPECT_TRUE(port_->IsGone());
  EXPECT_LE(reads, 2);
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(ERROR_NOT_READY));
}

TEST_F(Win32PortTest, ALongEmptyProbeReadAsksThePortRightAfterIt) {
  ASSERT_TRUE(port_->SetTimeouts(kSearchTimeouts));
  Fake().clears.push_back({false, 0, ERROR_DEVICE_REMOVED});
  EXPECT_EQ(port_->ReadOne(1000).count, 0U);
  EXPECT_EQ(Fake().tick, 1000U);
  EXPECT_TRUE(port_->IsGone());
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
  return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
         a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
         a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
         a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
         a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

std::string Show(const COMMTIMEOUTS& t) {
  return std::to_string(t.ReadIntervalTimeout) + "/" + std::to_string(t.ReadTotalTimeoutMultiplier) + "/" +
         std::to_string(t.ReadTotalTimeoutConstant) + "/" + std::to_string(t.WriteTotalTimeoutMultiplier) + "/" +
         std::to_string(t.WriteTotalTimeoutConstant);
}

struct ProbeCase {
  const char* title;
  CommTimeouts inForce;
  uint32_t waitMs;
  bool changed;               // a probe set is given for the read
  COMMTIMEOUTS underRead;     // the set in force during the read
};

TEST_F(Win32PortTest, ABoundedReadRunsUnderATotalTimeOutThenTheSetInForceReturns) {
  const std::vector<ProbeCase> cases = {
      {"search set, one second", kSearchTimeouts, 1000, true, {0, 0, 1000, 0, 500}},
      {"search set, 37 ms left", kSearchTimeouts, 37, true, {0, 0, 37, 0, 500}},
      {"search set, nothing left: return at once", kSearchTimeouts, 0, true, {MAXDWORD, 0, 0, 0, 500}},
      {"search set, no wait named", kSearchTimeouts, kWaitAsConfigured, false, {0xFFFF, 0, 0, 0, 500}},
      {"link set returns within 1 ms anyway", kLinkTimeouts, 1000, false, {20, 0, 1, 0, 500}},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.title);
    SetUp();
    ASSERT_TRUE(port_->SetTimeouts(c.inForce));
    const COMMTIMEOUTS inForce = Fake().inForce;
    Fake().timeoutsGiven.clear();
    Fake().reads.push_back({true, 0x99, 0});
    EXPECT_EQ(port_->ReadOne(c.waitMs).byte, 0x99);
    ASSERT_EQ(Fake().readsUnder.size(), 1U);
    EXPECT_TRUE(SameTimeouts(Fake().readsUnder[0], c.underRead)) << Show(Fake().readsUnder[0]);
    EXPECT_EQ(Fake().timeoutsGiven.size(), c.changed ? 2U : 0U);
    EXPECT_TRUE(SameTimeouts(Fake().inForce, inForce)) << Show(Fake().inForce);
  }
}

TEST_F(Win32PortTest, AProbeSetTheDriverRefusesBecomesAnEmptyWaitAndThePortIsAsked) {
  ASSERT_TRUE(port_->SetTimeouts(kSearchTimeouts));
  Fake().setCommTimeouts.push_back({false, ERROR_NOT_READY});
  Fake().clears.push_back({false, 0, ERROR_NOT_READY});
  EXPECT_EQ(port_->ReadOne(800).count, 0U);
  EXPECT_EQ(Fake().tick, 800U);
  EXPECT_TRUE(Fake().readsUnder.empty());  // never a read that could block
  EXPECT_TRUE(port_->IsGone());
}

// The settings a port reports: left by another program with everything
// that loses or changes bytes switched on, and XON equal to XOFF.
DCB LeftByAnotherProgram() {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  dcb.BaudRate = 9600;
  dcb.fBinary = 0;
  dcb.fParity = 1;
  dcb.fOutxCtsFlow = 1;
  dcb.fOutxDsrFlow = 1;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 1;
  dcb.fTXContinueOnXoff = 1;
  dcb.fOutX = 1;
  dcb.fInX = 1;
  dcb.fErrorChar = 1;
  dcb.fNull = 1;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = 1;
  dcb.XonLim = 2048;
  dcb.XoffLim = 512;
  dcb.ByteSize = 7;
  dcb.Parity = 2;
  dcb.StopBits = 2;
  dcb.XonChar = 0;
  dcb.XoffChar = 0;
  dcb.ErrorChar = '?';
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x7E;
  return dcb;
}

TEST_F(Win32PortTest, LineSettingsAreSafeForBinaryDataAndKeepTheRest) {
  for (const bool leftOn : {true, false}) {
    SCOPED_TRACE(leftOn ? "port left with everything on" : "port with defaults");
    SetUp();
    Fake().portSettings = leftOn ? LeftByAnotherProgram() : DCB{};
    ASSERT_TRUE(port_->ConfigureLine(115200));
    ASSERT_EQ(Fake().settingsWritten.size(), 1U);
    const DCB& w = Fake().settingsWritten[0];
    const DCB& r = Fake().portSettings;
    // What the link needs.
    EXPECT_EQ(w.BaudRate, 115200U);
    EXPECT_EQ(w.ByteSize, 8);
    EXPECT_EQ(w.Parity, NOPARITY);
    EXPECT_EQ(w.StopBits, ONESTOPBIT);
    EXPECT_EQ(w.fBinary, 1U);
    EXPECT_EQ(w.fOutxCtsFlow, 0U);
    EXPECT_EQ(w.fOutxDsrFlow, 0U);
    EXPECT_EQ(w.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
    EXPECT_EQ(w.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
    EXPECT_EQ(w.fNull, 0U);
    // What would lose or change bytes.
    EXPECT_EQ(w.fOutX, 0U);
    EXPECT_EQ(w.fInX, 0U);
    EXPECT_EQ(w.fDsrSensitivity, 0U);
    EXPECT_EQ(w.fAbortOnError, 0U);
    EXPECT_EQ(w.fErrorChar, 0U);
    EXPECT_EQ(w.XonChar, 0x11);
    EXPECT_EQ(w.XoffChar, 0x13);
    // Everything else as the port reported it.
    EXPECT_EQ(w.fParity, r.fParity);
    EXPECT_EQ(w.fTXContinueOnXoff, r.fTXContinueOnXoff);
    EXPECT_EQ(w.XonLim, r.XonLim);
    EXPECT_EQ(w.XoffLim, r.XoffLim);
    EXPECT_EQ(w.ErrorChar, r.ErrorChar);
    EXPECT_EQ(w.EofChar, r.EofChar);
    EXPECT_EQ(w.EvtChar, r.EvtChar);
  }
}

TEST_F(Win32PortTest, SettingsThePortRefusesFailTheConfigurationWithTheirCode) {
  Fake().setCommState.push_back({false, ERROR_INVALID_PARAMETER});
  EXPECT_FALSE(port_->ConfigureLine(115200));
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  Fake().getCommState.push_back({false, ERROR_GEN_FAILURE});
  EXPECT_FALSE(port_->ConfigureLine(115200));
  EXPECT_EQ(port_->LastErrorCode(), static_cast<uint32_t>(ERROR_GEN_FAILURE));
  EXPECT_EQ(Fake().settingsWritten.size(), 1U);
}

TEST(Win32OpenTest, OpenErrorsAreSortedByWhatTheUserCanDo) {
  const std::vector<std::pair<DWORD, OpenError>> cases = {
      {ERROR_FILE_NOT_FOUND, OpenError::NotFound},   {ERROR_PATH_NOT_FOUND, OpenError::NotFound},
      {ERROR_INVALID_NAME, OpenError::NotFound},     {ERROR_ACCESS_DENIED, OpenError::Busy},
      {ERROR_SHARING_VIOLATION, OpenError::Busy},    {ERROR_GEN_FAILURE, OpenError::Other},
  };
  for (const auto& [error, expected] : cases) {
    SCOPED_TRACE(error);
    win32_fake::Reset();
    Fake().opens.push_back({false, error});
    const OpenResult opened = Win32SerialOpener().Open("\\\\.\\COM12");
    EXPECT_EQ(opened.port, nullptr);
    EXPECT_EQ(opened.error, expected);
    EXPECT_EQ(opened.systemError, error);
    EXPECT_EQ(Fake().openedNames, std::vector<std::string>{"\\\\.\\COM12"});
  }
}

}  // namespace
}  // namespace zr90
