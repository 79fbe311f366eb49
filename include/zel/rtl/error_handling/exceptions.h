// The framework's exception classes. Thrown by value, caught by reference. Single
// inheritance throughout, so a pointer to any of them is a pointer to its Exception part.
#pragma once

#include <stdint.h>

#include <exception>
#include <new>

#include "zel/abi.h"
#include "zel/rtl/string/basic_string.h"

namespace zel {

// Repository-relative sources reported by the two exceptions the module builds, so that
// no path of the build machine ends up in the binary.
constexpr char kObjectClientSource[] = "include/zel/rtl/error_handling/objclient.h";
constexpr int32_t kGetServiceThrowLine = 110;
constexpr char kLockTraitsSource[] = "include/zel/system/sync/lock_traits.h";
constexpr int32_t kLockWaitThrowLine = 58;

// Target of every abstract operation; reaching it is a programming error that ends the process.
[[noreturn]] void AbstractOperationCalled() noexcept;

// Root of the framework's exceptions: where it was built, a free description and the
// exception that caused it. The standard part carries no message of its own.
class Exception : public std::exception {
 public:
  Exception(const char* file, int32_t line) noexcept : file_(file), line_(line) {}
  // inner, when not null, is cloned as its own most derived class.
  Exception(const char* file, int32_t line, const wstring_t& description, const Exception* inner);
  Exception(const Exception& other);
  Exception& operator=(const Exception&) = delete;
  ~Exception() override;

  // A new string: a copy of the description.
  virtual wstring_t GetDescription() const;
  // Throws a copy of this object as its most derived class.
  [[noreturn]] virtual void Rethrow() const;
  // A new heap object of the most derived class; DestroyException gives it back.
  virtual Exception* Clone() const;

  const char* file() const noexcept { return file_; }
  int32_t line() const noexcept { return line_; }
  const wstring_t& description() const noexcept { return description_; }
  const Exception* inner() const noexcept { return inner_; }

 private:
  const char* file_;
  int32_t line_;
  wstring_t description_;
  Exception* inner_ = nullptr;
};

// Destroys an exception made by Clone and frees its storage. Null is allowed.
void DestroyException(Exception* exception) noexcept;

namespace detail {
// Copy-constructs source into a new process-heap block; std::bad_alloc when there is none.
template <class T>
Exception* CloneException(const T& source);
}  // namespace detail

// Implements Rethrow and Clone for Derived, the most derived class.
template <class Derived, class Base>
class ExceptionBase : public Base {
 public:
  using Base::Base;

  [[noreturn]] void Rethrow() const override { throw Derived(static_cast<const Derived&>(*this)); }
  Exception* Clone() const override {
    return detail::CloneException(static_cast<const Derived&>(*this));
  }
};

// A failure carrying a result code.
class ResultCodeException : public ExceptionBase<ResultCodeException, Exception> {
 public:
  ResultCodeException(const char* file, int32_t line, ResultCode code) noexcept
      : ExceptionBase(file, line), code_(code) {}
  ResultCodeException(const char* file, int32_t line, ResultCode code, const wstring_t& description,
                      const Exception* inner)
      : ExceptionBase(file, line, description, inner), code_(code) {}

  const char* what() const noexcept override { return "ResultCodeException"; }
  // "<description>: 0x<8 hex digits> (<code text>)", without ": " for an empty description.
  wstring_t GetDescription() const override;

  ResultCode code() const noexcept { return code_; }

 private:
  ResultCode code_;
};

// A host service lookup that failed: the interface asked for and the lookup's result.
class GetInterfaceException : public ExceptionBase<GetInterfaceException, ResultCodeException> {
 public:
  // Built where a service lookup throws.
  GetInterfaceException(InterfaceId iid, ResultCode code) noexcept
      : GetInterfaceException(kObjectClientSource, kGetServiceThrowLine, iid, code) {}
  GetInterfaceException(const char* file, int32_t line, InterfaceId iid, ResultCode code) noexcept
      : ExceptionBase(file, line, code), iid_(iid) {}

  const char* what() const noexcept override { return "GetInterfaceException"; }
  // The code's description, then ": iid = 0x<8 hex digits>".
  wstring_t GetDescription() const override;

  InterfaceId iid() const noexcept { return iid_; }

 private:
  InterfaceId iid_;
};

// A checked result that was a failure (a failed wait of the lock).
class CheckResultFailedException
    : public ExceptionBase<CheckResultFailedException, ResultCodeException> {
 public:
  // Built where a wait of the lock fails.
  CheckResultFailedException(int32_t line, ResultCode code) noexcept
      : CheckResultFailedException(kLockTraitsSource, line, code) {}
  CheckResultFailedException(const char* file, int32_t line, ResultCode code) noexcept
      : ExceptionBase(file, line, code) {}

  const char* what() const noexcept override { return "CheckResultFailedException"; }
};

// Broken preconditions, invariants and postconditions. The module only catches them.
namespace contract {

class RequireViolation : public ExceptionBase<RequireViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};

class InvariantViolation : public ExceptionBase<InvariantViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};

class EnsureViolation : public ExceptionBase<EnsureViolation, Exception> {
 public:
  using ExceptionBase::ExceptionBase;
};

}  // namespace contract

// "<what> - <description>. At <file>(<line>) ". Throws std::bad_cast ("bad cast") when a
// narrow part cannot be widened, std::bad_alloc when out of memory.
wstring_t GetDisplayText(const Exception& exception);

namespace detail {

void* AllocateExceptionBlock(size_t size);
void FreeExceptionBlock(void* block) noexcept;

template <class T>
Exception* CloneException(const T& source) {
  void* block = AllocateExceptionBlock(sizeof(T));
  try {
    return new (block) T(source);
  } catch (...) {
    FreeExceptionBlock(block);
    throw;
  }
}

}  // namespace detail
}  // namespace zel
