# Cross build of the 32-bit tray program with MinGW-w64: the same flags as the
# 64-bit build; the program is compile-checked only (32-bit programs cannot
# run under this machine's Wine).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TARNIX_MINGW i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
