# Cross build of the 64-bit Windows programs with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNIX_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run through a wrapper that bounds each program and keeps Wine's own
# processes away from ctest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
