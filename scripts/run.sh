#!/usr/bin/env bash
# Builds the service natively and runs it on the console ("interactive"; 'q'
# ends it). On Linux the virtual camera and microphone are the fake driver's,
# the registry is a file-backed store and the data folder a folder of the
# user's; both default to folders under build/linux/run/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/tarnix-ccache}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target TarnixService

run=$PWD/build/linux/run
export TARNIX_REGISTRY_DIR=${TARNIX_REGISTRY_DIR:-$run/registry}
export TARNIX_DATA_ROOT=${TARNIX_DATA_ROOT:-$run/data}
mkdir -p "$TARNIX_REGISTRY_DIR" "$TARNIX_DATA_ROOT"
exec "$PWD/build/linux/app/program/TarnixService" interactive
