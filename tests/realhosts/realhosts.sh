#!/usr/bin/env bash
# Runs one third-party host against the built plug-in and judges its output.
#
#   realhosts.sh CHECK PLUGIN CHECKER WORKDIR
#
# CHECK is ardour-scan, qtractor-scan, muse-scan or ardour-render. The plug-in
# is copied alone into WORKDIR/vst, which is the only folder on the VST search
# paths; HOME and the XDG folders point into WORKDIR, so nothing of the user's
# set-up is read or written. No display, sound card or sound server is used.
set -uo pipefail

check=${1:?check} plugin=${2:?plugin} checker=${3:?checker} work=${4:?work dir}
fail() { echo "FAIL $check: $*" >&2; exit 1; }

[ -f "$plugin" ] || fail "no plug-in at $plugin (build the velt-mastering-eq target)"
rm -rf "$work" && mkdir -p "$work/vst" "$work/home" || fail "cannot make $work"
vst="$work/vst/velt-mastering-eq.so"
cp "$plugin" "$vst" || fail "cannot copy the plug-in"
# Ardour trusts its scanner cache only when it is newer than the plug-in file.
touch -d '2 hours ago' "$vst"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" XDG_RUNTIME_DIR="$work/home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export VST_PATH="$work/vst" LXVST_PATH="$work/vst" VST2_PATH="$work/vst"
unset DISPLAY WAYLAND_DISPLAY LXVST_PLUGINS JACK_DEFAULT_SERVER ARDOUR_BACKEND
export QT_QPA_PLATFORM=offscreen LC_ALL=C

# Ardour's session tools are not always reliable on their own, without any
# plug-in in the session: now and then they stall before they start work (on
# a loaded machine a few exports in a hundred stop after "Writing" and never
# return; a normal one takes 2 to 8 s), and ardour7-export sometimes dies of
# its own heap corruption ("double free or corruption", "free(): invalid next
# size": 6 exports in 80 of a session without a plug-in, on a loaded machine).
# A run that stalls or dies of SIGABRT or SIGSEGV is tried again, at most three
# times, with a NOTE; any other failure counts at once, and a plug-in that
# always crashes the host still fails.
#   with_retries SECONDS LOG PREPARE_FUNCTION COMMAND...
with_retries() {
  local limit=$1 log=$2 prepare=$3 attempt rc
  shift 3
  for attempt in 1 2 3; do
    "$prepare"
    timeout -k 5 "$limit" "$@" >"$log" 2>&1
    rc=$?
    case $rc in
      124 | 137) echo "NOTE $check: $(basename "$1") stalled for ${limit} s (attempt $attempt of 3)" >&2 ;;
      134 | 139) echo "NOTE $check: $(basename "$1") died (exit $rc: $(tail -c 200 "$log" | tr '\r\n' '  ' |
                      sed 's/.*%  *//; s/ *$//')) (attempt $attempt of 3)" >&2 ;;
      *) return $rc ;;
    esac
  done
  return $rc
}

host_version() { dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1 (version unknown)"; }

# The first match of a glob, for tools whose folder carries a version number.
first() { for f in "$@"; do [ -x "$f" ] && { echo "$f"; return 0; }; done; return 1; }

ardour_scanner() {
  first /usr/lib/ardour*/ardour-vst-scanner /usr/lib/*/ardour*/ardour-vst-scanner ||
    fail "ardour-vst-scanner not found: install the Debian packages in scripts/apt/realhosts.txt"
}

# Ardour's scanner prints its cache record with -v and writes the cache that
# Ardour's session tools read; it answers 0 even when it cannot load the file.
ardour_scan() {
  local scanner libdir
  scanner=$(ardour_scanner) || exit 1
  libdir=$(dirname "$scanner")
  LD_LIBRARY_PATH="$libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" timeout 60 "$scanner" -v -f "$vst" \
    >"$work/ardour-scan.txt" 2>&1
  local rc=$?
  [ $rc -eq 124 ] && fail "Ardour's scanner did not finish within 60 s"
  cat "$work/ardour-scan.txt"
}

case $check in
ardour-scan)
  echo "host: $(host_version ardour)"
  ardour_scan
  exec "$checker" ardour-scan "$work/ardour-scan.txt" "$vst"
  ;;

qtractor-scan)
  echo "host: $(host_version qtractor)"
  scanner=$(first /usr/lib/*/qtractor/qtractor_plugin_scan /usr/lib/qtractor/qtractor_plugin_scan) ||
    fail "qtractor_plugin_scan not found: install the Debian packages in scripts/apt/realhosts.txt"
  # One request per line on standard input: TYPE:PATH.
  echo "VST2:$vst" | timeout 60 "$scanner" >"$work/qtractor-scan.txt" 2>&1
  rc=$?
  cat "$work/qtractor-scan.txt"
  [ $rc -eq 124 ] && fail "Qtractor's scanner did not finish within 60 s"
  exec "$checker" qtractor-scan "$work/qtractor-scan.txt" "$vst"
  ;;

muse-scan)
  echo "host: $(host_version muse)"
  scanner=$(command -v muse_plugin_scan) ||
    fail "muse_plugin_scan not found: install the Debian packages in scripts/apt/realhosts.txt"
  # -t 16: Linux VST; -p: list the ports. The output file must exist beforehand.
  : >"$work/muse-scan.xml"
  timeout 60 "$scanner" -t 16 -p -f "$vst" -o "$work/muse-scan.xml" >"$work/muse-scan.log" 2>&1
  rc=$?
  cat "$work/muse-scan.log"
  [ $rc -eq 124 ] && fail "MusE's scanner did not finish within 60 s"
  [ $rc -eq 0 ] || fail "MusE's scanner exited with $rc"
  exec "$checker" muse-scan "$work/muse-scan.xml" "$vst"
  ;;

ardour-render)
  echo "host: $(host_version ardour)"
  lua=$(first /usr/bin/ardour*-lua) || fail "ardour7-lua not found: install the Debian packages in scripts/apt/realhosts.txt"
  export_tool=$(first /usr/bin/ardour*-export) || fail "ardour7-export not found"
  # The session tools never scan: the scanner fills the cache they read.
  ardour_scan >/dev/null
  grep -q '<VST2Info' "$work/ardour-scan.txt" || { cat "$work/ardour-scan.txt"; fail "Ardour's scanner did not index the plug-in"; }

  here=$(cd "$(dirname "$0")" && pwd)
  info="$work/session.txt"
  fresh_session() { rm -rf "$work/session" "$info"; }
  no_output() { rm -f "$work/$snapshot.wav"; }
  # Mid/Side with Link off and the L/M 800 band at +3 (normalised (3 + 8) / 16).
  with_retries 60 "$work/session.log" fresh_session "$lua" "$here/session.lua" "$work/session" 48000 512 "$info" \
    "Mode=1" "Link=0" "L/M 800=0.6875"
  rc=$?
  [ $rc -eq 124 ] || [ $rc -eq 137 ] && { cat "$work/session.log"; fail "ardour7-lua stalled three times"; }
  if [ "$(tail -n 1 "$info" 2>/dev/null)" != ok ]; then
    cat "$work/session.log"
    fail "the Ardour session script failed: $(grep '^error' "$info" 2>/dev/null || echo "no result (exit $rc)")"
  fi
  for snapshot in defaults settings; do
    with_retries 30 "$work/export-$snapshot.log" no_output \
      "$export_tool" -b float -o "$work/$snapshot.wav" "$work/session" "$snapshot"
    rc=$?
    if [ $rc -ne 0 ] || [ ! -s "$work/$snapshot.wav" ]; then
      cat "$work/export-$snapshot.log"
      fail "ardour7-export of snapshot $snapshot failed (exit $rc)"
    fi
  done
  exec "$checker" render "$info" "$work/defaults.wav" "$work/settings.wav" "$vst"
  ;;

*)
  fail "unknown check (ardour-scan, qtractor-scan, muse-scan, ardour-render)"
  ;;
esac
