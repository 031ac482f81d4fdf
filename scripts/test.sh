#!/usr/bin/env bash
# Installs what is missing, builds everything with assertions, integrity
# checks, AddressSanitizer and UndefinedBehaviorSanitizer, warnings as errors,
# runs every test, then builds and runs the fuzz targets for a bounded time
# (scripts/fuzz.sh). Fails when a build step, a test or a fuzzer fails, and
# when the run wrote the program's log (/tmp/tolvik.log) or left files of
# its own in /tmp: every test and fuzz file belongs in the build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/check-layering.sh # no folder includes a header of a folder above it
scripts/install-deps.sh --test

log=/tmp/tolvik.log
logState() { stat -c '%s %Y %i' "$log" 2>/dev/null || echo absent; }
log_before="$(logState)"
mkdir -p build-test
marker="$PWD/build-test/.test-run-start"
touch "$marker"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_SANITIZE=ON -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-test -j "$(nproc)"
(cd build-test && ctest --output-on-failure -j "$(nproc)")
scripts/fuzz.sh

# Names this project's tests, fuzzers and sanitizers would use; other
# programs on a shared machine may make files in /tmp meanwhile.
left="$(find /tmp -maxdepth 1 -mindepth 1 -newer "$marker" -user "$(id -u)" \
  \( -name '*tolvik*' -o -name '*_test*' -o -name '*-test*' -o -name '*fuzz*' \
     -o -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) \
  ! -path "$log" 2>/dev/null || true)"
status=0
if [ "$(logState)" != "$log_before" ]; then
  echo "test: the run wrote the program's log $log (or a tolvik running meanwhile did)" >&2
  status=1
fi
if [ -n "$left" ]; then
  echo "test: the run left files in /tmp:" >&2
  echo "$left" >&2
  status=1
fi
exit $status
