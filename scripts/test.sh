#!/usr/bin/env bash
# The whole test run from a fresh clone: set-up; the native build under
# AddressSanitizer + UndefinedBehaviorSanitizer with every test, the kernel
# checker and the replay of each fuzz target's seeds and saved crashes; the
# ThreadSanitizer build of the areas whose tests run threads; the optimised
# native build, the one users run, with the kernel checker, the decoder,
# converter and sound suites, the processors without AVX2 (qemu-user) and
# the end-to-end run at 1280x720; the Windows cross build, whose tests run
# under Wine; the 32-bit tray program, compiled only; every file that HEAD
# brings to the main line compiled on its own, outside its unity batch.
# Mutation runs of the fuzz targets are not part of it: scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
# The tests wait part of their time (on sockets, child processes, Wine's
# server), so one test more than there are processors keeps them all busy.
test_jobs=$((jobs + 1))
# The compiler cache lives outside the clone and is keyed on paths relative to
# it, so a later clone on the same machine rebuilds only what changed.
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnix-ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# The tests of every build ask ffmpeg for the same streams and reference
# decodes: its answers are kept for this run (base/testing/cached_command.h).
export TARNIX_TEST_CACHE=$PWD/build/test-cache
rm -rf "$TARNIX_TEST_CACHE"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=0:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp

# The areas whose tests start threads of their own.
tsan_areas=(base sockets atoms mx libhwcodec net net_atoms frames frames_cuda frames_interop_common video convert codec h264 streaming_endpoint
            streaming_messages streaming_session streaming_endpoint_link streaming_discovery streaming_outgoing streaming_delay
            streaming_receive streaming_client app audio tray platform mpeg encode_nvenc)
tsan_targets=("${tsan_areas[@]/%/_tests}")
tsan_labels="^($(IFS='|'; echo "${tsan_areas[*]}"))\$"

# What the optimised build runs: the code whose bytes could change with the
# optimiser (kernels and their references, the decoders, the converter, the
# sound code), the runs as processors without AVX2, and the release run.
# Every kernel unit's symbol check (label kernels) needs its area's library.
linux_targets=(kernel_check kernel_checker_tests codec_tests h264_tests h264_framemd5 convert_tests audio_tests
               mpeg_tests TarnixService tarnix_phone_peer tarnix_e2e_convert)
linux_labels="^(kernels|kernel_checker|kernel_symbol_fixture|codec|h264|convert|audio|mpeg|e2e_run|qemu)\$"

status=0
# Each title carries the time since the start, so a run's log shows where its
# minutes went.
title() { echo "== $* (at $SECONDS s)"; }
# Each build is configured afresh: a cache left by an earlier run whose
# preset named another compiler would otherwise be reset by CMake, dropping
# the preset's flags (the sanitizers among them) without a word. Unchanged
# settings rebuild nothing.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" --fresh >/dev/null || return
  cmake --build --preset "$preset" -j "$jobs" "$@"
}
# The ASan build and the tests leave the processors idle part of the time:
# the build's configure step and last links run on one processor, the tests
# wait on sockets, child processes and Wine's server, and a long test ends
# each phase alone. The other builds run from the start, one after the
# other, in the idle scheduling class, so they take only the time the ASan
# build and the tests leave: neither ever waits for them. Each phase of
# tests waits for its own build; a build's output is shown when its tests
# need it.
builds_dir=$(mktemp -d)
later_builds() {
  local name
  # The Windows build before the optimised one: the Wine tests wait on
  # Wine's server more than they compute, so the optimised build finishes
  # beside them, and the run ends with tests that keep the processors busy.
  for name in linux-tsan windows tray linux compile-alone; do
    case $name in
      linux-tsan) build linux-tsan --target "${tsan_targets[@]}" ;;
      linux) build linux --target "${linux_targets[@]}" ;;
      windows) build windows ;;
      tray) build tray ;;
      # The batches hide a missing include; the files that HEAD brings to
      # the main line (a branch's changes since it left main; on main, those
      # of the last merge and the commits after it) are compiled alone:
      # portable files in the native build, the Windows build's own files in
      # the cross build.
      compile-alone)
        /usr/bin/python3 scripts/compile_alone.py build/linux --landing &&
          /usr/bin/python3 scripts/compile_alone.py build/windows --landing --skip-checked-by build/linux ;;
    esac >"$builds_dir/$name.log" 2>&1
    local rc=$?
    echo "(finished at $SECONDS s)" >>"$builds_dir/$name.log"
    echo $rc >"$builds_dir/$name.rc"
    # A failed build ends the run (its tests and the builds after it are
    # not worth the time); a file that does not compile alone fails it only.
    if ((rc != 0)) && [[ $name != compile-alone ]]; then return 1; fi
  done
}
# In a process group of its own (job control on while it starts), so that an
# early exit ends the compilers too.
set -m
(set +e; chrt --idle -p 0 $BASHPID >/dev/null; later_builds) &
later_pid=$!
set +m
trap 'kill -- -$later_pid 2>/dev/null || true; rm -rf "$builds_dir"' EXIT

title "build linux-asan"
build linux-asan
# Waits for the named step of the background builds and shows its output
# under the title; returns its exit status.
await() {
  local name=$1
  title "$2 (in the background since the start)"
  while [[ ! -e $builds_dir/$name.rc ]]; do
    if ! kill -0 $later_pid 2>/dev/null && [[ ! -e $builds_dir/$name.rc ]]; then
      echo "the builds stopped before $name"
      return 1
    fi
    sleep 1
  done
  cat "$builds_dir/$name.log"
  return "$(cat "$builds_dir/$name.rc")"
}

# The Linux tests that open windows (the preview window) get a virtual display.
# They include the end-to-end run (label e2e_run: a phone found over DNS-SD and
# usbmuxd streams into the recording camera and microphone).
title "tests linux-asan"
bash scripts/with-xvfb.sh ctest --preset linux-asan -j "$test_jobs" || status=1
await linux-tsan "build linux-tsan (${tsan_areas[*]})"
title "tests linux-tsan"
# The preset leaves out the tests that run on one thread only, where the race
# detector has nothing to find: the "Exhaustive..." sweeps, the single-thread
# decoder's syntax and reconstruction tests ("Single...") and the parameter
# set parser's comparisons with ffmpeg; the decoder's tables of coding
# features and of damaged streams decoded on one worker ("H2SingleDecodeTest
# ...StreamsMatchFfmpegFrameByFrame", "...DamagedStreamsDecodeWithinTheir
# Buffers"), whose threads (the processor's, one worker) every other decoding
# test runs too, and whose damaged reads are the address sanitizer's to find;
# and the MPEG slice kernels' comparisons with ffmpeg through the one-thread
# test driver ("MDIntraFfmpegTest", "MDMPEG1FfmpegTest"). The ASan and the
# optimised builds run them all. The decoder's sweeps over tables of streams
# decode a few of them there, each in every threading mode.
bash scripts/with-xvfb.sh ctest --preset linux-tsan -j "$test_jobs" -L "$tsan_labels" || status=1
await windows "build windows"
await tray "build tray (i686, compile check only)"
title "tests windows (Wine)"
bash scripts/with-wine.sh "$PWD/build/windows/wineprefix" ctest --preset windows -j "$test_jobs" || status=1
# The decoder's MBAFF stream tables on the Windows build: a native test
# makes the streams and ffmpeg's lines (ffmpeg runs only here) and runs the
# Windows h264_framemd5 on each under Wine. The native side only drives, so
# the ASan build's program does it, while the optimised build still builds.
title "MBAFF streams on the Windows decoder (Wine)"
TARNIX_WINDOWS_FRAMEMD5=$PWD/build/windows/h264/h264_framemd5.exe \
  bash scripts/with-wine.sh "$PWD/build/windows/wineprefix" build/linux-asan/h264/h264_tests \
  --gtest_filter=H2SingleDecodeTest.MbaffStreamsMatchFfmpegOnTheWindowsBuild || status=1
# The end-to-end run of the Windows program: the USB run only (Wine has no
# DNS-SD library), with the phone and the checks' tools of the native build.
title "end-to-end run under Wine (USB)"
e2e_status=0
/usr/bin/python3 tests/e2e/run_e2e.py --wine --wine-prefix "$PWD/build/windows/e2e-wineprefix" --pipeline-mode 4 \
  --service build/windows/app/program/TarnixService.exe --peer build/linux-asan/tests/peer/tarnix_phone_peer \
  --convert-tool build/linux-asan/tests/e2e/tarnix_e2e_convert --images build/linux-asan/app/program/images \
  --size 320x240 --seconds 3 --runs usb --work "$PWD/build/windows/e2e_usb" || e2e_status=$?
# 77: skipped (not root: no network namespaces).
if ((e2e_status != 0 && e2e_status != 77)); then status=1; fi
await linux "build linux (optimised: the users' build)"
title "tests linux (optimised)"
bash scripts/with-xvfb.sh ctest --preset linux -j "$test_jobs" -L "$linux_labels" || status=1
await compile-alone "compile alone (files changed since the main line)" || status=1
exit $status
