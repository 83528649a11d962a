# What the toolchain files of the two cross builds share (mingw-i686.cmake,
# aarch64-linux.cmake).

# The cross compilers for C++ and C, `cxx` and `cc` (program names); without
# them the configuration stops with the message `missing`.
macro(celdump_cross_compilers cxx cc missing)
  find_program(CELDUMP_CROSS_CXX NAMES ${cxx})
  find_program(CELDUMP_CROSS_CC NAMES ${cc})
  if(NOT CELDUMP_CROSS_CXX OR NOT CELDUMP_CROSS_CC)
    message(FATAL_ERROR "${missing}")
  endif()
  set(CMAKE_CXX_COMPILER ${CELDUMP_CROSS_CXX})
  set(CMAKE_C_COMPILER ${CELDUMP_CROSS_CC})
endmacro()

# Libraries, headers and packages are looked for under `root` only, programs
# on this machine only.
macro(celdump_cross_root root)
  set(CMAKE_FIND_ROOT_PATH ${root})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endmacro()

# The test programs run under the emulator, the command line after `missing`,
# when the variable `found` holds the emulator's program; otherwise a build
# with tests stops with the message `missing`. A build without tests (a
# package of tools/package.sh) runs nothing, so it needs no emulator. The
# compiler checks read the toolchain file again in projects of their own,
# which must see the same choice.
macro(celdump_cross_emulator found missing)
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CELDUMP_TESTS)
  if(${found})
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ARGN})
  elseif(NOT DEFINED CELDUMP_TESTS OR CELDUMP_TESTS)
    message(FATAL_ERROR "${missing}")
  endif()
endmacro()
