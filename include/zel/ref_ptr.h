// Counted interface references: RefPtr owns one reference and gives it back on
// destruction, overwriting the stored pointer with its bitwise complement so that a
// use after release faults on a recognisable address.
#pragma once

#include <stdint.h>

#include <utility>

#include "zel/interfaces.h"

namespace zel {

template <class T>
class RefPtr {
 public:
  RefPtr() noexcept = default;
  RefPtr(const RefPtr&) = delete;
  RefPtr& operator=(const RefPtr&) = delete;
  RefPtr(RefPtr&& other) noexcept : pointer_(other.Detach()) {}
  RefPtr& operator=(RefPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      pointer_ = other.Detach();
    }
    return *this;
  }
  ~RefPtr() { ReleaseAndPoison(); }

  // Takes over a reference the caller already owns.
  static RefPtr Adopt(T* pointer) noexcept {
    RefPtr result;
    result.pointer_ = pointer;
    return result;
  }
  // Adds a reference of its own.
  static RefPtr Share(T* pointer) noexcept {
    if (pointer != nullptr) pointer->AddRef();
    return Adopt(pointer);
  }

  T* get() const noexcept { return pointer_; }
  T* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }

  // Hands the reference to the caller; the holder becomes empty.
  T* Detach() noexcept { return std::exchange(pointer_, nullptr); }

  // Gives the reference back; the holder becomes empty.
  void Reset() noexcept {
    if (pointer_ == nullptr) return;
    std::exchange(pointer_, nullptr)->Release();
  }

 private:
  void ReleaseAndPoison() noexcept {
    if (pointer_ == nullptr) return;
    T* old = pointer_;
    *static_cast<T* volatile*>(&pointer_) = reinterpret_cast<T*>(~reinterpret_cast<uintptr_t>(old));
    old->Release();
  }

  T* pointer_ = nullptr;
};

}  // namespace zel
