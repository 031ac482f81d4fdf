// Linked into every fuzz target: log lines go nowhere from the first input
// on, so no target writes the program's log (/tmp/tolvik.log), whatever
// the code it drives logs.
#include "fuzz_support.h"

namespace {

[[maybe_unused]] const bool kSilenced = [] {
  tolvik::fuzzing::silenceLogs();
  return true;
}();

} // namespace
