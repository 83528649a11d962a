# How an arm64 Linux program runs on this machine: under qemu's user-mode
# emulator (Debian: qemu-user), with the arm64 loader and libraries of
# Debian's cross toolchain, whose root /usr/aarch64-linux-gnu stands in for /
# (-L).
#
# The loader is also told to take the libraries from there first (-E sets a
# variable for the program alone): the root has no ld.so.cache of its own, so
# the loader would read this machine's, and where Debian's own arm64
# libraries are installed too (libc6:arm64, for the package's dependencies)
# that cache leads it to their libc, of another build than the loader. With
# that mix a forked child hangs.
#
# Sets CELDUMP_ARM64_ROOT, CELDUMP_QEMU_AARCH64 (false when qemu-aarch64 is
# not installed) and CELDUMP_ARM64_EMULATOR, the command line to put before
# the program.
set(CELDUMP_ARM64_ROOT /usr/aarch64-linux-gnu)
find_program(CELDUMP_QEMU_AARCH64 NAMES qemu-aarch64)
set(CELDUMP_ARM64_EMULATOR ${CELDUMP_QEMU_AARCH64} -L ${CELDUMP_ARM64_ROOT}
    -E LD_LIBRARY_PATH=${CELDUMP_ARM64_ROOT}/lib)
