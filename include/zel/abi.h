// Binary-interface basics shared by the host, the module and subscribers.
// Self-contained: include it alone.
#pragma once

// The SDK headers need C++11 or later (MSVC reports its level in _MSVC_LANG).
#if defined(_MSVC_LANG)
#if _MSVC_LANG < 201103L
#error "the hdcorvid SDK headers need C++11 or later"
#endif
#elif !defined(__cplusplus) || __cplusplus < 201103L
#error "the hdcorvid SDK headers need C++11 or later"
#endif

#include <stdint.h>

// Calling convention of every interface operation and exported entry point.
#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_CALL __stdcall
#else
#define ZEL_CALL
#endif

// On an interface: its constructor need not set the table pointer, since only derived
// classes are ever made. Microsoft's compilers only; it changes no layout.
#if defined(_MSC_VER)
#define ZEL_NOVTABLE __declspec(novtable)
#else
#define ZEL_NOVTABLE
#endif

// Pins a layout on the 32-bit Windows target, where the binary interface is fixed.
#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_PIN_32(condition) static_assert(condition, #condition)
#else
#define ZEL_PIN_32(condition) static_assert(true, "")
#endif

namespace zel {

// Signed status: negative is failure, 0 "No error", 1 "False".
typedef int32_t ResultCode;
typedef uint32_t InterfaceId;

// One UTF-16 code unit.
#if defined(_WIN32)
typedef wchar_t char16;
#define ZEL_WIDE(text) L##text
#else
typedef char16_t char16;
#define ZEL_WIDE(text) u##text
#endif

inline bool Failed(ResultCode code) {
  return code < 0;
}
inline bool Succeeded(ResultCode code) {
  return code >= 0;
}

}  // namespace zel
