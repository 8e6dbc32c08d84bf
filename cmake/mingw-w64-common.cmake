# What the MinGW-w64 cross builds share (posix threads). The toolchain file
# that includes this sets CMAKE_SYSTEM_PROCESSOR and TARNIX_MINGW first.
set(CMAKE_SYSTEM_NAME Windows)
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
