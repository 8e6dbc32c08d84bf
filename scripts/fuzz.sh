#!/usr/bin/env bash
# Runs every libFuzzer target of the linux-fuzz build for a short time on its
# seed corpus (tests/fuzz/corpus/<name>/). New inputs go to a scratch folder
# in the build tree, so the committed seeds stay as they are.
# Usage: fuzz.sh [seconds per target, default 15]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
bin=build/linux-fuzz/tests/fuzz
status=0
for target in "$bin"/fuzz_*; do
  [[ -x $target ]] || continue
  name=${target##*/fuzz_}
  seeds=tests/fuzz/corpus/$name
  scratch=build/linux-fuzz/fuzz-scratch/$name
  mkdir -p "$scratch" "$seeds"
  echo "== fuzz $name (${seconds} s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="build/linux-fuzz/fuzz-$name-" "$scratch" "$seeds" >"$scratch.log" 2>&1; then
    tail -n 40 "$scratch.log"
    status=1
  fi
done
exit $status
