#pragma once
// What every fuzz target needs around the code it drives: a failed check
// ends the run where libFuzzer can see it, and log lines go nowhere (a
// target writes millions of them, and the log file would fill the disk).
#include "core/log.h"

#include <cstdlib>
#include <string_view>

namespace tolvik::fuzzing {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// Safe to call at the start of every input: the sink is installed once.
inline void silenceLogs() {
  static const bool silenced = [] {
    setLogPathForTesting("/dev/null");
    setLogSinkForTesting([](void*, std::string_view) {}, nullptr);
    return true;
  }();
  (void)silenced;
}

} // namespace tolvik::fuzzing
