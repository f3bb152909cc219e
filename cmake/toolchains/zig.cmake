# The part shared by the zig toolchain files beside it (zig-*.cmake), which set
# QV_ZIG_TARGET (architecture-linux-gnu[eabihf].GLIBC_VERSION), QV_ZIG_FLAGS (the
# CPU) and CMAKE_SYSTEM_PROCESSOR, then include this file.
#
# zig's clang links against stubs of the named glibc version, so what it builds
# binds only symbol versions that glibc had by then, and it builds its own
# libc++, libc++abi and libunwind for the target and links them statically and
# hidden: a module built so needs of the system nothing but that glibc or a
# later one. Neither the build machine's headers nor its libraries are used, so
# this is a cross build even for the build machine's own architecture.
#
# QV_ZIG is the zig executable. By default: `zig` on PATH, else the one of the
# ziglang package (pip install ziglang) of Python_EXECUTABLE (which
# scikit-build-core sets) or of the first python3 on PATH.
set(CMAKE_SYSTEM_NAME Linux)

set(QV_ZIG "" CACHE FILEPATH "The zig executable (of the ziglang package, for one)")
if(NOT QV_ZIG)
  find_program(qv_zig_on_path zig NO_CACHE)
  if(qv_zig_on_path)
    set(QV_ZIG "${qv_zig_on_path}" CACHE FILEPATH "The zig executable (of the ziglang package, for one)" FORCE)
  else()
    if(Python_EXECUTABLE)
      set(qv_python "${Python_EXECUTABLE}")
    else()
      set(qv_python python3)
    endif()
    execute_process(
      COMMAND "${qv_python}" -c "import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), 'zig'))"
      OUTPUT_VARIABLE qv_zig_of_python OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE qv_status)
    if(NOT qv_status EQUAL 0 OR NOT EXISTS "${qv_zig_of_python}")
      message(FATAL_ERROR "No zig: none on PATH and no ziglang package for ${qv_python}. "
                          "Install one (pip install ziglang) or name its executable in QV_ZIG.")
    endif()
    set(QV_ZIG "${qv_zig_of_python}" CACHE FILEPATH "The zig executable (of the ziglang package, for one)" FORCE)
  endif()
endif()
# The checks that CMake compiles in projects of their own read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QV_ZIG)

# The CPU flags are part of the compiler command, so that they reach every
# compile and every link: zig builds the C++ runtime for the target it links.
# The target is given as clang's --target, which CMake also passes to its first
# attempt at identifying the compiler, a compile without a link (a link there,
# unoptimised, would have zig build its debug runtime for nothing).
set(CMAKE_C_COMPILER "${QV_ZIG}" cc ${QV_ZIG_FLAGS})
set(CMAKE_CXX_COMPILER "${QV_ZIG}" c++ ${QV_ZIG_FLAGS})
set(CMAKE_C_COMPILER_TARGET ${QV_ZIG_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${QV_ZIG_TARGET})
# For the same reason CMake's checks compile without linking.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# One zig link at a time on the machine. zig builds the C++ runtime for each
# target and set of flags at the first link that needs it, and checks it again
# when another zig installation (another checkout's tool environment) links
# against the same cache; links side by side that must update one cache entry
# each hold a shared lock on it and wait to make it exclusive, and so wait on
# one another for ever (seen with ninja -j 8 on a new set of flags, and between
# two checkouts' builds). The links of a build therefore run in a pool of one,
# and each takes a lock beside zig's cache, shared by every build of this
# project that uses it; the compiles still run side by side.
set(CMAKE_JOB_POOLS qv_zig_link=1)
set(CMAKE_JOB_POOL_LINK qv_zig_link)
if(DEFINED ENV{ZIG_GLOBAL_CACHE_DIR})
  set(qv_zig_cache "$ENV{ZIG_GLOBAL_CACHE_DIR}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(qv_zig_cache "$ENV{XDG_CACHE_HOME}/zig")
else()
  set(qv_zig_cache "$ENV{HOME}/.cache/zig")
endif()
find_program(qv_flock flock NO_CACHE)
if(qv_flock)
  file(MAKE_DIRECTORY "${qv_zig_cache}")
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER "${qv_flock}" "${qv_zig_cache}/quorvex-link.lock")
  endforeach()
endif()
# Archives through zig's own ar: the build machine's binutils may not know the
# target's object format.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "\"${QV_ZIG}\" ar qc <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "\"${QV_ZIG}\" ar q <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_FINISH "\"${QV_ZIG}\" ranlib <TARGET>")
endforeach()

# Code as close to the system compiler's as flags take it (bench/instructions.py
# counts the difference). No frame pointers, which zig's clang keeps by default:
# in every build, since the flag reaches the link and the C++ runtime zig builds
# for it. In release builds, clang's inliner given about the room GCC's takes at
# -O3: left at its default, the parser's small helpers stay out of line and the
# module executes 20 to 35 % more instructions than GCC's build; at 2000, 0 to
# 15 % more, and fewer on some cases (higher thresholds gain little more and lose
# on others). The tests' builds keep the default, which compiles them faster.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_INIT "-fomit-frame-pointer")
endforeach()

# No debug information in release builds, as with the system compiler (zig's
# clang emits it unless told otherwise). Not stripped at the link, which would
# make zig build a second, stripped C++ runtime: the wheel's install strips.
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE_INIT "-g0 -mllvm -inline-threshold=2000")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL_INIT "-g0")
endforeach()

# libc++abi is linked into the module: python-bindings/src/exception_state.cpp.
set(QV_LINKED_LIBCXXABI ON)
