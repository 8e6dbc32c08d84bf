# Cross build of the 32-bit tray program with MinGW-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TARNIX_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNIX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNIX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNIX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARNIX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The same flags as the 64-bit build; the program is compile-checked only
# (32-bit programs cannot run under this machine's Wine).
set(CMAKE_C_FLAGS_INIT "-gdwarf-4 -Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-gdwarf-4 -Wa,-muse-unaligned-vector-move")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
