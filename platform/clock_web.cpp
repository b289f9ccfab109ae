// The clock in the browser: performance.now() for the tick counter, the
// page's local time, and sleeps that hand the page back to the browser
// (Asyncify unwinds the call stack and resumes it when the timer fires).
#include <emscripten.h>

#include "platform/clock.h"

namespace zr90 {
namespace {

// clang-format off
EM_JS(double, BrowserNowMs, (), { return performance.now(); });
EM_JS(int, BrowserLocalMinute, (), { return new Date().getMinutes(); });
EM_JS(int, BrowserLocalSecond, (), { return new Date().getSeconds(); });
// The run has ended for good: the page shows its final state and the call
// never comes back, so the port and the log stay as they are.
EM_ASYNC_JS(void, BrowserWaitForReload, (), { await Module.zr90.waitForReload(); });
// clang-format on

}  // namespace

uint32_t WebClock::TickMs() {
  // The low 32 bits of the milliseconds wrap like GetTickCount.
  return static_cast<uint32_t>(static_cast<uint64_t>(BrowserNowMs()));
}

LocalMinuteSecond WebClock::LocalTime() {
  const int second = BrowserLocalSecond();
  return {BrowserLocalMinute(), second > 59 ? 59 : second};
}

void WebClock::SleepMs(uint32_t ms) { emscripten_sleep(ms); }

void WebClock::PauseBriefly() { emscripten_sleep(1); }

void WebClock::WaitWithoutEnd() {
  for (;;) BrowserWaitForReload();
}

// The page never runs in batch mode; a page cannot end its process, so it
// stops as after a fatal error.
void WebClock::EndProcess(int exitStatus) {
  (void)exitStatus;
  WaitWithoutEnd();
}

}  // namespace zr90
