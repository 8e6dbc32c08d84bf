#!/usr/bin/env bash
# Runs a command with a private Wine prefix and a virtual X display, so the
# Windows test binaries can run here. Usage: with-wine.sh PREFIX_DIR command...
set -euo pipefail
prefix=$1; shift

# Wine draws its windows on a virtual display of its own.
if [[ -z ${TARNIX_XVFB_DISPLAY:-} ]]; then
  exec bash "$(dirname "$0")/with-xvfb.sh" bash "$0" "$prefix" "$@"
fi

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"

cleanup() { wineserver -k >/dev/null 2>&1 || true; }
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
