#!/usr/bin/env bash
# run_under_qemu.sh CPU PROGRAM [ARGUMENT...]: runs a native program as a
# processor of model CPU would run it (qemu-x86_64 -cpu CPU, user-mode
# emulation), so that an instruction the model lacks ends the program with an
# illegal instruction. Exits 77 (skipped) when qemu-x86_64 is missing.
set -u
if (($# < 2)); then
  echo "usage: run_under_qemu.sh CPU PROGRAM [ARGUMENT...]" >&2
  exit 2
fi
cpu=$1
shift
if ! qemu=$(command -v qemu-x86_64); then
  echo "skipped: qemu-x86_64 is not installed (Debian's qemu-user, which scripts/setup.sh installs)"
  exit 77
fi
exec "$qemu" -cpu "$cpu" "$@"
