#!/usr/bin/env bash
# Runs a command with a private Wine prefix and a virtual X display, so the
# Windows test binaries can run here. Usage: with-wine.sh PREFIX_DIR command...
set -euo pipefail
prefix=$1; shift

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

display=:$((90 + RANDOM % 400))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb_pid" >/dev/null 2>&1 || true
  wait "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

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
