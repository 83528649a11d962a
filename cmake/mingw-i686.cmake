# Cross build of the 32-bit Windows console program with the i686 mingw-w64
# compiler; the test programs run under wine.
#
# The posix thread model of the compiler is used: GoogleTest needs std::mutex,
# which the win32 model lacks. Everything is linked statically, so the .exe
# needs no DLL beyond the system's (KERNEL32 and msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CELDUMP_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/cross-build.cmake)
celdump_cross_compilers(${CELDUMP_MINGW_PREFIX}-g++-posix ${CELDUMP_MINGW_PREFIX}-gcc-posix
  "The i686 mingw-w64 cross compiler (${CELDUMP_MINGW_PREFIX}-g++-posix and ${CELDUMP_MINGW_PREFIX}-gcc-posix) was not found. On Debian: apt-get install g++-mingw-w64-i686")
celdump_cross_root(/usr/${CELDUMP_MINGW_PREFIX})

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(CELDUMP_WINE NAMES wine)
celdump_cross_emulator(CELDUMP_WINE
  "wine was not found; it runs the Windows test programs. On Debian: dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386"
  ${CELDUMP_WINE})
