# Cross build of the 32-bit Windows console program with the i686 mingw-w64
# compiler; the test programs run under wine.
#
# The posix thread model of the compiler is used: GoogleTest needs std::mutex,
# which the win32 model lacks. Everything is linked statically, so the .exe
# needs no DLL beyond the system's (KERNEL32 and msvcrt).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CELDUMP_MINGW_PREFIX i686-w64-mingw32)
find_program(CELDUMP_MINGW_CXX NAMES ${CELDUMP_MINGW_PREFIX}-g++-posix)
find_program(CELDUMP_MINGW_CC NAMES ${CELDUMP_MINGW_PREFIX}-gcc-posix)
if(NOT CELDUMP_MINGW_CXX OR NOT CELDUMP_MINGW_CC)
  message(FATAL_ERROR
    "The i686 mingw-w64 cross compiler (${CELDUMP_MINGW_PREFIX}-g++-posix and "
    "${CELDUMP_MINGW_PREFIX}-gcc-posix) was not found. On Debian: "
    "apt-get install g++-mingw-w64-i686")
endif()
set(CMAKE_CXX_COMPILER ${CELDUMP_MINGW_CXX})
set(CMAKE_C_COMPILER ${CELDUMP_MINGW_CC})

set(CMAKE_FIND_ROOT_PATH /usr/${CELDUMP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# A build without tests (the zip of tools/package.sh) runs nothing, so it
# needs no wine. The compiler checks read this file again in projects of their
# own, which must see the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELDUMP_TESTS)
find_program(CELDUMP_WINE NAMES wine)
if(CELDUMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CELDUMP_WINE})
elseif(NOT DEFINED CELDUMP_TESTS OR CELDUMP_TESTS)
  message(FATAL_ERROR
    "wine was not found; it runs the Windows test programs. On Debian: "
    "dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386")
endif()
