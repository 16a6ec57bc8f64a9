#!/usr/bin/env bash
# The demo of the README's main command: installs the plug-in for the user
# (~/.vst), makes a short demo signal, renders it through velt with a
# Mid/Side setting (two bands and the "70 + 15k" cut filters) and draws the
# response of that setting.
#   scripts/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: scripts/demo.sh BUILD_DIR}" && pwd)
velt="$build/tools/velt/velt"
plugin="$build/velt-mastering-eq.so"
for f in "$velt" "$plugin"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build first (scripts/setup.sh $build)" >&2; exit 1; }
done

mkdir -p "$HOME/.vst"
install -m 0644 "$plugin" "$HOME/.vst/velt-mastering-eq.so"
out="$build/demo"
mkdir -p "$out"

# Mid gets +3 dB at 130 Hz, side +4 dB at 12.5 kHz; rumble and air are cut.
setting=(--set mode=Mid/Side --set link=Off --set lm130=3 --set rs12k=4 --set "filter=70 + 15k")
# velt finds the plug-in as hosts do; ~/.vst is where it was just installed.
run() { env -u VST_PATH "$velt" "$@"; }

echo "== velt generate: an 8-second stereo demo signal"
run generate "$out/demo-before.wav" --signal demo --seconds 8 --force
echo "== velt render: through the Velt Mastering EQ"
run render -q "$out/demo-before.wav" "$out/demo-after.wav" "${setting[@]}" --force
echo "== velt response: the setting's curve, measured through processReplacing"
run response "${setting[@]}" --rate 48000 --png "$out/demo-response.png" --csv "$out/demo-response.csv" --force

echo
echo "Plug-in installed: $HOME/.vst/velt-mastering-eq.so"
echo "Listen:   $out/demo-before.wav (before)"
echo "          $out/demo-after.wav  (after)"
echo "Look:     $out/demo-response.png"
