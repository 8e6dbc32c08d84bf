#!/usr/bin/env bash
# The cross build's test emulator: runs one Windows program under Wine.
# Its output goes through a file, so that no Wine process started on the
# way (a desktop, a service) can hold ctest's pipes open after the test
# ends; and a program that hangs is stopped here, so that a hung test fails
# on its own instead of stalling the whole run.
# On a loaded machine Wine now and then gives up before the program starts:
# it exits with an error and nothing printed. Every test program prints
# before it does anything, so only that case is started again (twice at
# most); a program that ran and failed is never rerun.
# Wine's host process can also trip glibc's loader at its own exit, after
# the program has printed everything and ended: one of Wine's threads is
# still loading a library while the process unwinds, and ld.so aborts with
# "Inconsistency detected by ld.so: dl-fini.c" and status 127, so the
# program's own exit status is lost. That case alone is run again too.
# Now and then the host process dies of a signal instead (a segmentation
# fault or glibc's abort on a damaged heap of its own, status 139 or 134),
# again after the program has printed everything: a program's own crash
# under Wine is a Windows exception with a Windows exit code, never a signal
# of the host. That case is run again too, unless the output already shows
# a failed test (the program's failure stands).
# TARNIX_WINE_TIMEOUT (seconds, default 300) bounds one program.
set -uo pipefail
limit=${TARNIX_WINE_TIMEOUT:-300}
out=$(mktemp "${TMPDIR:-/tmp}/tarnix-wine.XXXXXX")
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  timeout --kill-after=10 "$limit" wine "$@" </dev/null >"$out" 2>&1
  rc=$?
  if ((rc == 127)) && grep -q "^Inconsistency detected by ld.so: dl-fini.c" "$out"; then
    echo "wine-run: Wine's loader failed at the process's exit, status lost (attempt $attempt)" >&2
    continue
  fi
  if ((rc == 134 || rc == 139)) && ! grep -q "^\[  FAILED  \]" "$out"; then
    echo "wine-run: Wine's host process died of signal $((rc - 128)), status lost (attempt $attempt)" >&2
    continue
  fi
  if ((rc == 0)) || [[ -s $out ]] || ((rc == 124 || rc == 137)); then
    break
  fi
  echo "wine-run: wine exited with $rc before the program printed anything (attempt $attempt)" >&2
done
cat "$out"
if ((rc == 124 || rc == 137)); then
  echo "wine-run: stopped after $limit s: $*" >&2
fi
exit $rc
