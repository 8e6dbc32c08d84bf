# Cross build of the 64-bit Windows programs with MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNIX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DbgHelp under Wine resolves DWARF 4 names only; AVX code needs unaligned
# vector moves because the Windows ABI keeps the stack 16-byte aligned.
set(CMAKE_C_FLAGS_INIT "-gdwarf-4 -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4 -Wa,-muse-unaligned-vector-move")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run through a wrapper that bounds each program and keeps Wine's own
# processes away from ctest's pipes.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
