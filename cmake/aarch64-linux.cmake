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
include(${CMAKE_CURRENT_LIST_DIR}/cross-build.cmake)
set(celdump_missing
  "The aarch64 Linux cross compiler (${CELDUMP_ARM64_TRIPLET}-g++ and ${CELDUMP_ARM64_TRIPLET}-gcc, with the arm64 C library in ${CELDUMP_ARM64_ROOT}) was not found. On Debian: apt-get install g++-aarch64-linux-gnu")
celdump_cross_compilers(${CELDUMP_ARM64_TRIPLET}-g++ ${CELDUMP_ARM64_TRIPLET}-gcc "${celdump_missing}")
if(NOT EXISTS ${CELDUMP_ARM64_ROOT}/lib/libc.so.6)
  message(FATAL_ERROR "${celdump_missing}")
endif()
celdump_cross_root(${CELDUMP_ARM64_ROOT})
celdump_cross_emulator(CELDUMP_QEMU_AARCH64
  "qemu-aarch64 was not found; it runs the arm64 test programs. On Debian: apt-get install qemu-user"
  ${CELDUMP_ARM64_EMULATOR})
