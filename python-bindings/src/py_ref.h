// Owned and borrowed references to Python objects.
#pragma once

#include <Python.h>

#include <utility>

namespace quorvex {

// An owned (strong) reference, released when the holder goes away, so that no
// early return leaks or releases twice.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference; null stays null (a failed call).
  explicit Ref(PyObject* owned) noexcept : ptr_(owned) {}
  static Ref borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return Ref(borrowed);
  }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      PyObject* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      Py_XDECREF(old);
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(ptr_); }

  PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Hands the reference over to the caller (the one place a raw owned pointer
  // leaves a holder).
  PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }

 private:
  PyObject* ptr_ = nullptr;
};

}  // namespace quorvex
