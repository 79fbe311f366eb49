// A counted interface reference for clients: owns one reference and gives it back when it
// goes; the SDK's interfaces are all it needs.
#pragma once

#include "zel/interfaces.h"

namespace client {

template <class Interface>
class CountedRef {
 public:
  CountedRef() = default;
  CountedRef(const CountedRef&) = delete;
  CountedRef& operator=(const CountedRef&) = delete;
  ~CountedRef() { Reset(); }

  // Takes over a reference the caller owns.
  static CountedRef Adopt(Interface* held) {
    CountedRef reference;
    reference.held_ = held;
    return reference;
  }
  CountedRef(CountedRef&& other) noexcept : held_(other.Detach()) {}
  CountedRef& operator=(CountedRef&& other) noexcept {
    if (this != &other) {
      Reset();
      held_ = other.Detach();
    }
    return *this;
  }

  Interface* get() const { return held_; }
  Interface* operator->() const { return held_; }
  explicit operator bool() const { return held_ != nullptr; }

  // Hands the reference to the caller.
  Interface* Detach() {
    Interface* held = held_;
    held_ = nullptr;
    return held;
  }
  void Reset() {
    if (Interface* held = Detach()) held->Release();
  }

 private:
  Interface* held_ = nullptr;
};

}  // namespace client
