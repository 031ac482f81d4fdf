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
scripts/check-format.sh # every C++ file as clang-format makes it

log=/tmp/tolvik.log
logState() { stat -c '%s %Y %i' "$log" 2>/dev/null || echo absent; }
log_before="$(logState)"
mkdir -p build-test
marker="$PWD/build-test/.test-run-start"
touch "$marker"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTOLVIK_SANITIZE=ON -DTOLVIK_WERROR=ON >/dev/null
cmake --build build-test -j "$(nproc)"

# CTest keeps a passing test's output to itself: the end-to-end test writes
# the isolation it chose beside itself, and CTest's and the fuzzers' own
# summary lines are kept for the closing line.
rm -f build-test/tests/*.isolation
ctest_out="build-test/ctest-summary.txt"
ctest_status=0
(cd build-test && ctest --output-on-failure -j "$(nproc)") | tee "$ctest_out" || ctest_status=$?
isolation="$(cat build-test/tests/*.isolation 2>/dev/null || true)"
echo "${isolation:-end-to-end: did not run}"
counts="$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' "$ctest_out" | tail -n 1)"
if [ -n "$counts" ]; then
  failed="${counts% *}"
  total="${counts#* }"
  summary="$((total - failed)) of $total tests passed"
else
  summary="the tests did not finish"
fi
# A case that cannot run here (no mount rights, no usable /dev/shm) skips
# with its reason, shown in CTest's log of the run.
skipped="$(grep -o '^\[  SKIPPED \] [A-Za-z_][A-Za-z0-9_/]*\.[A-Za-z0-9_/]*' \
  build-test/Testing/Temporary/LastTest.log 2>/dev/null | sort -u | wc -l)"
cases="cases"
[ "$skipped" -ne 1 ] || cases="case"
[ "$skipped" -eq 0 ] || summary="$summary ($skipped $cases skipped, reasons in build-test/Testing/Temporary/LastTest.log)"
how="${isolation#*/tmp: }"
summary="$summary; end-to-end /tmp: ${how:-did not run}"
if [ "$ctest_status" -ne 0 ]; then
  echo "test: FAILED: $summary"
  exit "$ctest_status"
fi

fuzz_out="build-test/fuzz-summary.txt"
scripts/fuzz.sh | tee "$fuzz_out" || { echo "test: FAILED: $summary; fuzzing failed"; exit 1; }
summary="$summary; $(grep '^fuzz: ' "$fuzz_out" | tail -n 1)"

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
if [ "$status" -eq 0 ]; then
  echo "test: passed: $summary"
else
  echo "test: FAILED: $summary"
fi
exit $status
