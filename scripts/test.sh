#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build (address,
# undefined), each built from scratch-or-incrementally and run with CTest,
# and a ThreadSanitizer build of only the bootstrap, download and window
# tests, the indexed archives' inflaters, the extraction's file writers, and the code they run (the threaded
# part of the program).
#
# It builds in build-test/, build-asan/ and build-tsan/ and never touches
# build/, which stays as the README's build command made it. The last line
# counts the tests of all three runs: "N passed, N failed".
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-format.sh
jobs=$(nproc)
# Full debug information nearly doubles the compile time of a test file; the
# sanitizer builds keep line tables, which is what their reports print.
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build build-test -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVTL_SANITIZE=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON \
  -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
cmake --build build-asan -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_TSAN=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build-tsan -j"$jobs" --target AppDelegateTest UrlDownloadTest BootstrapTest WindowTest IndexedArchiveTest FileWritersTest RuntimeCacheTest \
  PackWindowTest

status=0
passed=0
failed=0
# Runs ctest in a build directory with the given arguments, shows its output
# as it comes, and adds its counts to the totals.
run_ctest() {
  local dir=$1
  shift
  local log
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "$@" </dev/null) 2>&1 | tee "$log" || status=1
  local summary
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [[ $summary =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    # No summary: ctest itself failed (no tests found, a crash); count the run as one failure.
    failed=$((failed + 1))
    status=1
  fi
  rm -f "$log"
}

run_ctest build-test
run_ctest build-asan -LE no-sanitizer
# A report ends the reporting process at once with status 66, which fails the
# test that ran it (the launcher's own runs included). The program ends with
# its threads still running on purpose: no thread-leak reports.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_thread_leaks=0 suppressions=$PWD/tests/tsan/suppressions.txt" \
  run_ctest build-tsan -L 'bootstrap|threads' -LE no-sanitizer
((failed == 0)) || status=1
echo "$passed passed, $failed failed"
exit $status
