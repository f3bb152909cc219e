// Each thread's exception state, where the C++ runtime is linked into the
// module (the wheels' libc++abi: cmake/toolchains/zig.cmake defines
// QV_LINKED_LIBCXXABI).
//
// libc++abi keeps that state in a thread_local of the general-dynamic TLS
// model. glibc allocates such a variable of a module loaded with dlopen on the
// thread's first use of it, which here is the thread's first exception, and
// aborts the process when that allocation fails ("cannot allocate memory for
// thread-local data"): the std::bad_alloc of a conversion that ran out of
// memory killed the interpreter instead of raising MemoryError. These two
// functions take the place of libc++abi's own, whose object the linker then
// leaves out, with the state in the initial-exec model: in the static TLS
// block, which glibc sets up with each thread and for the module when it is
// loaded (or refuses the import, with an error).
#include <version>

#if defined(QV_LINKED_LIBCXXABI) && defined(_LIBCPP_VERSION)

namespace __cxxabiv1 {

struct __cxa_exception;

// libc++abi's layout (its src/cxa_exception.h).
struct __cxa_eh_globals {
  __cxa_exception* caughtExceptions;
  unsigned int uncaughtExceptions;
#if defined(__arm__) && !defined(__USING_SJLJ_EXCEPTIONS__) && !defined(__ARM_DWARF_EH__) && !defined(__SEH__)
  __cxa_exception* propagatingExceptions;  // ARM's exception-handling ABI
#endif
};

namespace {
thread_local __cxa_eh_globals eh_globals [[gnu::tls_model("initial-exec")]];
}  // namespace

extern "C" {
__cxa_eh_globals* __cxa_get_globals() { return &eh_globals; }
__cxa_eh_globals* __cxa_get_globals_fast() { return &eh_globals; }
}

}  // namespace __cxxabiv1

#endif
