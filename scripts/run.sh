#!/usr/bin/env bash
# The main job: installs what is missing, builds the launcher and vtl-bundle,
# and runs the example installer (examples/hello-installer), which makes three
# bundles with vtl-bundle (a bundled jlink runtime, a runtime downloaded from a
# loopback server with its digest checked, a runtime searched on the machine)
# and starts each through the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# No build type given: a build/ configured by hand (Release, say) keeps its own.
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target vtl-launcher vtl-bundle
exec ./examples/hello-installer/run.sh
