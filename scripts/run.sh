#!/usr/bin/env bash
# The system's main job, end to end: builds the service natively and lets a
# phone of our own (the library's send side, streaming an H.264 clip and PCM)
# be found over DNS-SD and over usbmuxd, connect and stream into the
# service's camera and microphone; then prints what arrived: phone found,
# connected (the tray's code), pictures and sound checked against ffmpeg's
# decode and the sent PCM, latency. Each run lives in network namespaces of
# its own with its own avahi-daemon and usbmuxd, which needs root.
#
# Without root it runs the service alone on the console ("interactive"; 'q'
# ends it): on Linux the virtual camera and microphone are stand-ins that
# record every frame and sound byte into TARNIX_DEVICE_DIR, the registry is a
# file-backed store and the data folder a folder of the user's; all three
# default to folders under build/linux/run/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnix-ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

cmake --preset linux >/dev/null
build=$PWD/build/linux
if [[ $(id -u) -eq 0 ]]; then
  cmake --build --preset linux -j "$(nproc)" --target TarnixService tarnix_phone_peer tarnix_e2e_convert
  exec /usr/bin/python3 tests/e2e/run_e2e.py --service "$build/app/program/TarnixService" \
    --peer "$build/tests/peer/tarnix_phone_peer" --convert-tool "$build/tests/e2e/tarnix_e2e_convert" \
    --images "$build/app/program/images" --size 1280x720 --seconds 3 --runs wifi,usb --work "$build/e2e"
fi

echo "run: not root, so no end-to-end run (it needs network namespaces); the service runs on the console"
cmake --build --preset linux -j "$(nproc)" --target TarnixService
run=$build/run
export TARNIX_REGISTRY_DIR=${TARNIX_REGISTRY_DIR:-$run/registry}
export TARNIX_DATA_ROOT=${TARNIX_DATA_ROOT:-$run/data}
export TARNIX_DEVICE_DIR=${TARNIX_DEVICE_DIR:-$run/devices}
mkdir -p "$TARNIX_REGISTRY_DIR" "$TARNIX_DATA_ROOT" "$TARNIX_DEVICE_DIR"
exec "$build/app/program/TarnixService" interactive
