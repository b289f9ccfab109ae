// libFuzzer target: an arbitrary byte stream plays the device's side of a
// whole in-process run on the virtual clock. Any run that crashes, trips a
// sanitizer or breaks an invariant of the run (no allowed ending, a log
// that differs from the console, a guarded wait past its limit, a wait
// without limit where the tool has one) aborts with the reasons.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/reliability/device_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zr90::reliability::StreamRun run = zr90::reliability::RunDeviceStream(std::span<const uint8_t>(data, size));
  if (run.judgement.violations.empty()) return 0;
  for (const std::string& v : run.judgement.violations) std::fprintf(stderr, "violation: %s\n", v.c_str());
  std::fprintf(stderr, "console:\n%s\n", run.console.c_str());
  std::abort();
}
