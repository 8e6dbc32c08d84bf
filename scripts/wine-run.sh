#!/usr/bin/env bash
# The cross build's test emulator: runs one Windows program under Wine.
# Its output goes through a file, so that no Wine process started on the
# way (a desktop, a service) can hold ctest's pipes open after the test
# ends; and a program that hangs is stopped here, so that a hung test fails
# on its own instead of stalling the whole run.
# TARNIX_WINE_TIMEOUT (seconds, default 300) bounds one program.
set -uo pipefail
out=$(mktemp "${TMPDIR:-/tmp}/tarnix-wine.XXXXXX")
trap 'rm -f "$out"' EXIT
timeout --kill-after=10 "${TARNIX_WINE_TIMEOUT:-300}" wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
if ((rc == 124 || rc == 137)); then
  echo "wine-run: stopped after ${TARNIX_WINE_TIMEOUT:-300} s: $*" >&2
fi
exit $rc
