// The standard exceptions the module throws, with the framework's own messages.
#pragma once

#include <new>
#include <stdexcept>
#include <typeinfo>

namespace zel {

// std::bad_alloc whose message is "bad allocation".
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// std::bad_cast whose message is "bad cast".
class BadCast : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

// A plain std::exception carrying a static message.
class StaticMessageException : public std::exception {
 public:
  explicit StaticMessageException(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

[[noreturn]] inline void ThrowBadAllocation() {
  throw BadAllocation();
}
[[noreturn]] inline void ThrowBadCast() {
  throw BadCast();
}

}  // namespace zel
