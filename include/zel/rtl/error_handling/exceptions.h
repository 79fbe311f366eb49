// The framework's exception classes. Thrown by value, caught by reference.
#pragma once

#include <stdint.h>

#include <exception>

#include "zel/abi.h"

namespace zel {

// Root of the framework's exceptions: where it was built.
class Exception : public std::exception {
 public:
  Exception(const char* file, int32_t line) noexcept : file_(file), line_(line) {}

  const char* file() const noexcept { return file_; }
  int32_t line() const noexcept { return line_; }

 private:
  const char* file_;
  int32_t line_;
};

// A failure carrying a result code.
class ResultCodeException : public Exception {
 public:
  ResultCodeException(const char* file, int32_t line, ResultCode code) noexcept
      : Exception(file, line), code_(code) {}
  const char* what() const noexcept override { return "ResultCodeException"; }

  ResultCode code() const noexcept { return code_; }

 private:
  ResultCode code_;
};

// A host service lookup that failed: the interface asked for and the lookup's result.
class GetInterfaceException : public ResultCodeException {
 public:
  GetInterfaceException(const char* file, int32_t line, InterfaceId iid, ResultCode code) noexcept
      : ResultCodeException(file, line, code), iid_(iid) {}
  const char* what() const noexcept override { return "GetInterfaceException"; }

  InterfaceId iid() const noexcept { return iid_; }

 private:
  InterfaceId iid_;
};

// A checked result that was a failure (a failed wait of the lock).
class CheckResultFailedException : public ResultCodeException {
 public:
  CheckResultFailedException(const char* file, int32_t line, ResultCode code) noexcept
      : ResultCodeException(file, line, code) {}
  const char* what() const noexcept override { return "CheckResultFailedException"; }
};

}  // namespace zel
