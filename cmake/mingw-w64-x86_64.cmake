# Cross build of the 64-bit Windows programs with MinGW-w64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TARNIX_MINGW x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)

# Tests run through a wrapper that bounds each program and keeps Wine's own
# processes away from ctest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

# GNU ld's PE linker takes one to two minutes for each large test program of
# this build; LLD in its MinGW mode links the same objects in a second or
# two. GCC is configured to run its own linker whatever -fuse-ld says, so a
# collect2 of ours, found first through -B, hands GCC's linker arguments to
# ld.lld. Without ld.lld the usual linker runs.
find_program(TARNIX_LLD ld.lld)
if(TARNIX_LLD)
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT " -B${CMAKE_CURRENT_LIST_DIR}/mingw-lld/")
  endforeach()
endif()
