#!/usr/bin/env bash
# The main job: install what is missing, build, install the plug-in for this
# user (~/.vst), show it as a host sees it, and run the demo render.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" "$build" -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCHMARKS=OFF
mkdir -p "$HOME/.vst"
install -m 0644 "$build/velt-mastering-eq.so" "$HOME/.vst/velt-mastering-eq.so"
echo
echo "== velt info: the plug-in as a host sees it"
env -u VST_PATH "$build/tools/velt/velt" info
echo
"$root/scripts/demo.sh" "$build"
