# 32-bit ARM hard-float Linux with Debian's cross toolchain (g++-arm-linux-gnueabihf).
# Programs built here run through qemu-arm user-mode emulation, so ctest and
# gtest_discover_tests work as in a native build (qemu-user).
#
#   cmake -S . -B build/armhf --toolchain cmake/toolchains/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# find_* and find_package search lib/arm-linux-gnueabihf, where Debian puts armhf libraries
# (libgtest-dev:armhf, for one); x86_64-linux-gnu is not searched.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# -L: where qemu finds the dynamic loader, libc and libstdc++ of the cross runtime.
set(QV_ARMHF_RUNTIME_ROOT /usr/arm-linux-gnueabihf CACHE PATH "armhf runtime tree that qemu-arm loads libraries from")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QV_ARMHF_RUNTIME_ROOT})

# GCC for ARM says more than GCC for x86_64 about code that is fine:
# -Wpsabi notes tell of a calling-convention change in GCC 7.1, which matters only
# when objects from compilers on both sides of it are linked together; and at -O2
# and above -Wmaybe-uninitialized flags the inactive alternatives that std::variant's
# move constructor copies (a false positive of GCC 12's inliner on this target).
set(CMAKE_C_FLAGS_INIT "-Wno-psabi")
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi -Wno-maybe-uninitialized")
