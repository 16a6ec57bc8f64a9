#!/usr/bin/env bash
# Sets up, builds with warnings as errors, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-test"
"$root/scripts/setup.sh" "$build" -DZEL_WERROR=ON
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 600
