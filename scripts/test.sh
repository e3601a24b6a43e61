#!/usr/bin/env bash
# The whole test suite: a normal build and a sanitizer build (address,
# undefined), each built from scratch-or-incrementally and run with CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/check-format.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVTL_SANITIZE=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON >/dev/null
cmake --build build-asan -j"$jobs"
status=0
(cd build && ctest --output-on-failure -j"$jobs" </dev/null) || status=1
(cd build-asan && ctest --output-on-failure -j"$jobs" -LE no-sanitizer </dev/null) || status=1
exit $status
