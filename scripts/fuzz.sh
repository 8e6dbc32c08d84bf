#!/usr/bin/env bash
# Mutation runs: builds the libFuzzer targets (linux-fuzz preset, clang) and
# runs each for a while on its seeds (tests/fuzz/corpus/<name>/) and saved
# crashes (tests/fuzz/crashes/<name>/). New inputs go to a scratch folder in
# the build tree, so the committed seeds stay as they are; an input that
# fails is left as build/linux-fuzz/fuzz-<name>-crash-*: copy it into
# crashes/<name>/ once the fault is mended, and the test builds replay it.
# Usage: fuzz.sh [seconds per target, default 60] [target name...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
bash scripts/setup.sh
cmake --preset linux-fuzz >/dev/null
# Named targets are built alone: a run of one parser needs no other program.
if (($#)); then
  cmake --build --preset linux-fuzz --target "${@/#/fuzz_}"
else
  cmake --build --preset linux-fuzz
fi
bin=build/linux-fuzz/tests/fuzz
status=0
for target in "$bin"/fuzz_*; do
  [[ -x $target ]] || continue
  name=${target##*/fuzz_}
  if (($#)) && [[ ! " $* " == *" $name "* ]]; then continue; fi
  seeds=tests/fuzz/corpus/$name
  crashes=tests/fuzz/crashes/$name
  scratch=build/linux-fuzz/fuzz-scratch/$name
  mkdir -p "$scratch" "$seeds"
  dirs=("$scratch" "$seeds")
  [[ -d $crashes ]] && dirs+=("$crashes")
  echo "== fuzz $name (${seconds} s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build/linux-fuzz/fuzz-$name-" "${dirs[@]}" >"$scratch.log" 2>&1; then
    tail -n 40 "$scratch.log"
    status=1
  else
    grep -E "^stat::(number_of_executed_units|new_units_added)" "$scratch.log" || true
  fi
done
exit $status
