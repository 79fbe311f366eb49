// What an MSVC C++ exception is, read from its exception record: MSVC's `throw` raises the
// structured exception 0xE06D7363 with the thrown object and its ThrowInfo, whose catchable
// types name the object's type and each base class it can be caught as. Every part is read
// only where the memory is readable: a module may throw anything, or raise the code itself.
#pragma once

#include <stdint.h>

#include <string>

namespace workbench {

constexpr uint32_t kMsvcCppException = 0xE06D7363u;

// "a C++ exception of type 'std::runtime_error' (what(): "...")" for such a record on 32-bit
// Windows: the type undecorated where its decorated name is a plain one (the decorated name as
// it is otherwise), and the message of a type derived from std::exception where it can be
// read; empty for any other record, or when not even the type can be read.
std::string MsvcExceptionWords(uint32_t code, uint32_t parameterCount, const uintptr_t* parameters);

// ".?AVruntime_error@std@@" -> "std::runtime_error", ".H" -> "int"; the decorated name itself
// where it is a template, a nested special name or an unknown basic type.
std::string UndecoratedTypeName(const std::string& decorated);

}  // namespace workbench
