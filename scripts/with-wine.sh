#!/usr/bin/env bash
# Runs a command with a private Wine prefix and a virtual X display, so the
# Windows test binaries can run here. Usage: with-wine.sh PREFIX_DIR command...
set -euo pipefail
prefix=$1; shift

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

xvfb_pid=
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" >/dev/null 2>&1 || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "${display_file:-}"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor
# given with -displayfd, so two runs on one machine never collide.
display_file=$(mktemp "${TMPDIR:-/tmp}/tarnix-xvfb.XXXXXX")
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
  [[ -s $display_file ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-wine: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s $display_file ]] || { echo "with-wine: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$display_file")
rm -f "$display_file"

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  wineboot -i >/dev/null 2>&1
  wine winecfg -v win10 >/dev/null 2>&1
fi
# One persistent server for the whole run: each test process then starts in
# about 0.1 s, and no server started by a test inherits ctest's output pipes
# (ctest would wait for them to close).
# The services that the first Wine process starts (winedevice and friends)
# are started here too, for the same reason.
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
"$@"
