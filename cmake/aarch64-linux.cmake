# Cross build of the Linux program for arm64 (aarch64) with Debian's cross
# compiler; the test programs run under qemu's user-mode emulator.
#
# The compiler's own libraries and headers live in /usr/aarch64-linux-gnu
# (Debian: libc6-dev-arm64-cross, which g++-aarch64-linux-gnu pulls in);
# qemu-aarch64 finds the arm64 loader and libraries there (qemu-aarch64.cmake).
# No binfmt set-up is needed: CTest starts every test program through the
# emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CELDUMP_ARM64_TRIPLET aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64.cmake)
find_program(CELDUMP_ARM64_CXX NAMES ${CELDUMP_ARM64_TRIPLET}-g++)
find_program(CELDUMP_ARM64_CC NAMES ${CELDUMP_ARM64_TRIPLET}-gcc)
if(NOT CELDUMP_ARM64_CXX OR NOT CELDUMP_ARM64_CC OR NOT EXISTS ${CELDUMP_ARM64_ROOT}/lib/libc.so.6)
  message(FATAL_ERROR
    "The aarch64 Linux cross compiler (${CELDUMP_ARM64_TRIPLET}-g++ and "
    "${CELDUMP_ARM64_TRIPLET}-gcc, with the arm64 C library in ${CELDUMP_ARM64_ROOT}) "
    "was not found. On Debian: apt-get install g++-aarch64-linux-gnu")
endif()
set(CMAKE_CXX_COMPILER ${CELDUMP_ARM64_CXX})
set(CMAKE_C_COMPILER ${CELDUMP_ARM64_CC})

include(${CMAKE_CURRENT_LIST_DIR}/cross-build.cmake)
celdump_cross_root(${CELDUMP_ARM64_ROOT})
celdump_cross_emulator(CELDUMP_QEMU_AARCH64
  "qemu-aarch64 was not found; it runs the arm64 test programs. On Debian: apt-get install qemu-user"
  ${CELDUMP_ARM64_EMULATOR})
