#!/usr/bin/env bash
# The main job: set up, build, and show the equaliser.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build"
"$root/scripts/setup.sh" "$build"
"$build/tools/eq-table/eq-table"
