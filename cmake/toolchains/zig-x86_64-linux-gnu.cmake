# x86-64 Linux, glibc 2.17 or later, with zig's clang and a static libc++ (see
# zig.cmake): the module of a wheel that auditwheel tags manylinux_2_17_x86_64.
#
#   cmake -S . -B build/zig --toolchain cmake/toolchains/zig-x86_64-linux-gnu.cmake
#
# The programs run on the build machine itself, so ctest runs the C++ tests as usual.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QV_ZIG_TARGET x86_64-linux-gnu.2.17)
# The x86-64 baseline (SSE2), as the system compiler's default.
set(QV_ZIG_FLAGS -mcpu=x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/zig.cmake)
