# 32-bit ARM hard-float Linux (Debian's armhf), glibc 2.17 or later, with zig's
# clang and a static libc++ (see zig.cmake): the module of a wheel that
# auditwheel tags manylinux_2_17_armv7l. Programs built here run through
# qemu-arm user-mode emulation, so ctest and gtest_discover_tests work as in a
# native build (qemu-user); QV_ARMHF_RUNTIME_ROOT is the armhf tree that qemu
# loads the dynamic loader and glibc from.
#
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/zig-arm-linux-gnueabihf.cmake \
#     -DQV_ARMHF_RUNTIME_ROOT=<an armhf tree with libc6>
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(QV_ZIG_TARGET arm-linux-gnueabihf.2.17)
# Debian's armhf baseline, as its cross compiler's default: ARMv7-A, Thumb-2
# code, VFPv3 with 16 double registers, no NEON.
set(QV_ZIG_FLAGS -mcpu=generic+v7a+vfp3d16+thumb2-neon-d32 -mthumb)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
# A strip that knows ARM's ELF files (binutils-arm-linux-gnueabihf, or LLVM's), for
# the stripped install that makes the wheel; the build machine's binutils do not.
find_program(CMAKE_STRIP NAMES arm-linux-gnueabihf-strip llvm-strip)

set(QV_ARMHF_RUNTIME_ROOT /usr/arm-linux-gnueabihf CACHE PATH "armhf runtime tree that qemu-arm loads libraries from")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QV_ARMHF_RUNTIME_ROOT})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_ARMHF_RUNTIME_ROOT)
