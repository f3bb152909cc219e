# Sanitizer builds: QV_SANITIZE lists the sanitizers, comma-separated, as the
# compiler's -fsanitize= takes them:
#
#   -DQV_SANITIZE=address,undefined   memory errors, leaks and undefined behaviour
#   -DQV_SANITIZE=thread              data races
#
# The flags go on every target defined after this file is included, that is
# the project's own; prebuilt libraries (GoogleTest, the interpreter) keep
# theirs. Any finding is fatal: undefined behaviour aborts instead of printing
# and carrying on, so a test or fuzz run that meets it fails.
set(QV_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined or thread (empty: none)")

if(QV_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang|GNU")
    message(FATAL_ERROR "QV_SANITIZE needs clang or gcc, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  if(QV_SANITIZE MATCHES "thread" AND QV_SANITIZE MATCHES "address")
    message(FATAL_ERROR "QV_SANITIZE: thread and address cannot be combined")
  endif()
  set(qv_sanitize_flags -fsanitize=${QV_SANITIZE} -fno-omit-frame-pointer -fno-optimize-sibling-calls)
  if(QV_SANITIZE MATCHES "undefined")
    list(APPEND qv_sanitize_flags -fno-sanitize-recover=all)
  endif()
  add_compile_options(${qv_sanitize_flags})
  add_link_options(${qv_sanitize_flags})
  # Executables link the sanitizer runtime statically. A shared library (the
  # extension module) links none: an interpreter that was not built with the
  # sanitizer gets the shared runtime preloaded (LD_PRELOAD), which resolves the
  # module's sanitizer symbols, the undefined-behaviour handlers included.
  message(STATUS "Sanitizers: ${QV_SANITIZE}")
endif()

