#!/usr/bin/env bash
# Runs a command with a virtual X display of its own, for the tests that open
# windows (the preview window on Linux, Wine). Usage: with-xvfb.sh command...
set -euo pipefail

xvfb_pid=
display_file=
cleanup() {
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" >/dev/null 2>&1 || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$display_file"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to the descriptor
# given with -displayfd, so two runs on one machine never collide. It never
# resets: by default the server resets whenever its last client leaves, and a
# test connecting during that reset was accepted and never served (its
# XOpenDisplay waited for ever).
display_file=$(mktemp "${TMPDIR:-/tmp}/tarnix-xvfb.XXXXXX")
Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 600); do
  [[ -s $display_file ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[[ -s $display_file ]] || { echo "with-xvfb: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$display_file") TARNIX_XVFB_DISPLAY=1
"$@"
