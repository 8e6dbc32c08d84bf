#!/usr/bin/env bash
# The whole test run from a fresh clone: set-up, the native test builds
# (AddressSanitizer + UndefinedBehaviorSanitizer, then ThreadSanitizer), the
# Windows cross build, and every test, the Windows ones under Wine; then each
# libFuzzer target runs briefly on its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for preset in linux-asan linux-tsan windows linux-fuzz; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

status=0
echo "== tests linux-asan"
ctest --preset linux-asan || status=1
echo "== tests linux-tsan"
ctest --preset linux-tsan || status=1
echo "== tests windows (Wine)"
bash scripts/with-wine.sh "$PWD/build/windows/wineprefix" ctest --preset windows || status=1
echo "== fuzz targets"
bash scripts/fuzz.sh || status=1
exit $status
