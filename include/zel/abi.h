/// @file
/// Binary-interface basics shared by the host, the module and subscribers, and the tags
/// that every operation of the SDK carries. Self-contained: include it alone.
///
/// @page tags Tags of the operations
/// Every operation of an SDK interface or operation table (and every entry point and
/// callback type) says in square brackets on which thread it is called, who owns what it
/// hands back, and whether it can raise a runtime-check report. For an operation the module
/// implements, a thread tag says who may call it and when; for one a host, a subscriber or
/// Corvid implements, on which thread the module calls it. Every operation has at least one
/// thread tag. The results an operation can give are written by their names in
/// zel/rtl/error_handling/result_codes.h with the value beside them, for example
/// kLocked (0x8000004F).
///
/// Thread tags:
/// - `[any thread]` any thread may call it, several at once.
/// - `[one thread at a time]` any thread, but calls on one object must not overlap.
/// - `[not inside a delivery of this plug-in]` not from inside a ProcessMessage that the same
///   plug-in is delivering on the calling thread.
/// - `[delivery thread]` only on the thread of the ProcessMessage call the object was lent
///   to, and only during that call.
/// - `[Corvid thread]` called on a Corvid thread that delivers a message, possibly on
///   several at once.
/// - `[creating thread]` the module calls it on the thread running the plug-in's
///   CreateInstance, during that call.
/// - `[subscribing thread]` the module calls it on the thread running a Subscribe or
///   Unsubscribe of the plug-in, during that call.
/// - `[releasing thread]` the module calls it on the thread that releases the plug-in's
///   last reference, during that Release.
/// - `[calling thread]` the module calls it on the thread of whichever of its operations
///   needs it (a host thread or a delivering Corvid thread), possibly on several at once.
/// - `[reporting thread]` called on the thread whose call of the module failed a check.
/// - `[never called]` a slot the table must hold; the module never calls it.
///
/// Ownership tags:
/// - `[caller owns the result]` what it returns or writes to its out parameter (a counted
///   reference, a block, the content of a Variant) is the caller's to release, free or
///   destroy.
/// - `[borrowed result]` what it returns or writes is lent: not counted, not to be released,
///   valid only as long as its comment says.
/// - `[lent arguments]` its pointer arguments are lent for the call only: the callee keeps
///   none of them.
/// - `[keeps a reference]` it adds a reference to an object it is given and keeps it as its
///   comment says.
///
/// Report tag:
/// - `[runtime-check report]` it can raise the module's runtime-check report
///   (hdcorvid/runtime_check_report.h), which ends a host that does not continue it.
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

/// Calling convention of every interface operation and exported entry point: __stdcall on
/// 32-bit Windows, the default elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_CALL __stdcall
#else
#define ZEL_CALL
#endif

/// On an interface: its constructor need not set the table pointer, since only derived
/// classes are ever made. Microsoft's compilers only; it changes no layout.
#if defined(_MSC_VER)
#define ZEL_NOVTABLE __declspec(novtable)
#else
#define ZEL_NOVTABLE
#endif

/// Pins a layout on the 32-bit Windows target, where the binary interface is fixed.
#if defined(_WIN32) && !defined(_WIN64)
#define ZEL_PIN_32(condition) static_assert(condition, #condition)
#else
#define ZEL_PIN_32(condition) static_assert(true, "")
#endif

/// The framework's types and interfaces, as the host, the module and subscribers share them.
namespace zel {

/// Signed status: negative is failure, 0 kNoError (0x00000000), 1 kFalse (0x00000001).
typedef int32_t ResultCode;
/// Unsigned 32-bit interface identifier; 0 asks an object for its main interface.
typedef uint32_t InterfaceId;

#if defined(_WIN32)
/// One UTF-16 code unit.
typedef wchar_t char16;
/// A wide string literal of char16 units.
#define ZEL_WIDE(text) L##text
#else
typedef char16_t char16;
#define ZEL_WIDE(text) u##text
#endif

/// True for a failure result (negative).
inline bool Failed(ResultCode code) {
  return code < 0;
}
/// True for a success result (0 or positive).
inline bool Succeeded(ResultCode code) {
  return code >= 0;
}

}  // namespace zel
