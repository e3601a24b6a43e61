#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build (address,
# undefined), each built from scratch-or-incrementally and run with CTest,
# and a ThreadSanitizer build of only the bootstrap, download and window
# tests and the code they run (the threaded part of the program).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-format.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVTL_SANITIZE=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_TSAN=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON >/dev/null
cmake --build build-tsan -j"$jobs" --target AppDelegateTest UrlDownloadTest BootstrapTest WindowTest RuntimeCacheTest
status=0
(cd build && ctest --output-on-failure -j"$jobs" </dev/null) || status=1
(cd build-asan && ctest --output-on-failure -j"$jobs" -LE no-sanitizer </dev/null) || status=1
# A report ends the reporting process at once with status 66, which fails the
# test that ran it (the launcher's own runs included). The program ends with
# its threads still running on purpose: no thread-leak reports.
(cd build-tsan &&
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 report_thread_leaks=0 suppressions=$PWD/../tests/tsan/suppressions.txt" \
    ctest --output-on-failure -j"$jobs" -L bootstrap -LE no-sanitizer </dev/null) || status=1
exit $status
