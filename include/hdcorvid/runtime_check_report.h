/// @file
/// Runtime-check reports, and the helper that lets a host process survive them.
///
/// The module checks the rules of its interface while it runs (an argument that must not be
/// null, a call it must refuse, an expected state). A failed check is reported, never thrown:
/// the module raises the continuable structured exception hdcorvid::kRuntimeCheckReportCode
/// (0x42849FD0, flags 0, no arguments) with RaiseException and, once the exception is
/// continued, goes on after the check with the result its operation documents. Each check
/// reports at most once per process: only the first failure of a check raises, later ones
/// (on any thread) give their result silently.
///
/// A host must continue the report (EXCEPTION_CONTINUE_EXECUTION). Nothing else handles it:
/// a process without such a handler ends at the first report ("Unhandled exception
/// 0x42849fd0"; under wine with exit code 208). Install the helper once, before the module is
/// loaded or called, with hdcorvid::InstallRuntimeCheckHandler, and remove it with
/// hdcorvid::RemoveRuntimeCheckHandler once no module object is left.
///
/// Header-only; needs no C or C++ library: on 32-bit Windows it calls KERNEL32's vectored
/// exception handlers, declared as the Windows headers declare them, so windows.h may come
/// before or after this header. The native (non-Windows) build of the module raises no
/// structured exception; there the helper installs nothing.
#pragma once

#include <stdint.h>

#include "zel/abi.h"

/// @cond
// KERNEL32's vectored exception handlers, declared as the Windows headers declare them.
#if defined(_WIN32) && !defined(_WIN64)
struct _EXCEPTION_POINTERS;

extern "C" {
__declspec(dllimport) void* __stdcall AddVectoredExceptionHandler(
    unsigned long First, long(__stdcall* Handler)(struct _EXCEPTION_POINTERS* ExceptionInfo));
__declspec(dllimport) unsigned long __stdcall RemoveVectoredExceptionHandler(void* Handle);
}
#endif
#if defined(_MSC_VER) && !defined(__clang__)
extern "C" long _InterlockedIncrement(long volatile* addend);
#pragma intrinsic(_InterlockedIncrement)
#endif
/// @endcond

namespace hdcorvid {

/// The exception code of a runtime-check report.
constexpr uint32_t kRuntimeCheckReportCode = 0x42849FD0u;

/// One report, as the host's callback receives it.
struct RuntimeCheckReport {
  /// Where in the module the report was raised: the return address of the module's
  /// RaiseException call (one frame out of it); null when that frame could not be read.
  const void* moduleAddress;
  /// The exception's own address, which lies inside RaiseException (KERNELBASE).
  const void* exceptionAddress;
  /// 1 for the first report the handler continued in this process, then 2, 3 ...
  uint32_t number;
};

/// The host's callback. [reporting thread] Runs inside the vectored handler, on the thread
/// whose module call failed a check, possibly on several threads at once: keep it short, do
/// not raise and do not call the module. report is lent for the call only [borrowed result].
typedef void (*RuntimeCheckCallback)(void* context, const RuntimeCheckReport* report);

namespace runtime_check_detail {

struct HandlerState {
  void* registration;  // AddVectoredExceptionHandler's handle, null while not installed
  RuntimeCheckCallback callback;
  void* context;
  uint32_t volatile reports;
};

// Zero-initialised, constant-initialised: needs no start-up code.
inline HandlerState& State() noexcept {
  static HandlerState state;
  return state;
}

inline uint32_t CountReport(HandlerState& state) noexcept {
#if !defined(_MSC_VER) || defined(__clang__)
  return __atomic_add_fetch(&state.reports, 1u, __ATOMIC_SEQ_CST);
#else
  return static_cast<uint32_t>(
      _InterlockedIncrement(reinterpret_cast<long volatile*>(&state.reports)));
#endif
}

}  // namespace runtime_check_detail

}  // namespace hdcorvid

#if defined(_WIN32) && !defined(_WIN64)

namespace hdcorvid {
namespace runtime_check_detail {

// The parts of EXCEPTION_RECORD, EXCEPTION_POINTERS and the x86 CONTEXT the handler reads.
struct ExceptionRecordHead {
  uint32_t code;
  uint32_t flags;
  const void* nested;
  const void* address;
};
struct ExceptionPointers {
  const ExceptionRecordHead* record;
  const unsigned char* context;
};
constexpr uint32_t kContextEbpOffset = 0xB4;
constexpr uint32_t kContextEspOffset = 0xC4;
constexpr uintptr_t kFrameReach = 4096;
constexpr long kContinueExecution = -1;  // EXCEPTION_CONTINUE_EXECUTION
constexpr long kContinueSearch = 0;      // EXCEPTION_CONTINUE_SEARCH

inline uintptr_t ContextWord(const unsigned char* context, uint32_t offset) noexcept {
  uintptr_t word = 0;
  for (uint32_t i = 0; i < sizeof word; ++i) {
    word |= static_cast<uintptr_t>(context[offset + i]) << (8 * i);
  }
  return word;
}

// RaiseException keeps a frame pointer: its caller's return address lies one word above the
// frame's saved EBP. The frame is trusted only a little above the stack pointer, where the
// stack is in use, so a stray EBP is never read through.
inline const void* CallerOfRaiseException(const unsigned char* context) noexcept {
  if (context == nullptr) return nullptr;
  const uintptr_t frame = ContextWord(context, kContextEbpOffset);
  const uintptr_t stack = ContextWord(context, kContextEspOffset);
  if (frame < stack || frame - stack >= kFrameReach || frame % sizeof(void*) != 0) {
    return nullptr;
  }
  return reinterpret_cast<const void* const*>(frame)[1];
}

inline long __stdcall HandleReport(struct _EXCEPTION_POINTERS* exception) noexcept {
  const ExceptionPointers* pointers = reinterpret_cast<const ExceptionPointers*>(exception);
  const ExceptionRecordHead* record = pointers->record;
  // A non-continuable exception of the same code is not a report: continuing it would
  // raise another exception.
  if (record->code != kRuntimeCheckReportCode || record->flags != 0) return kContinueSearch;
  HandlerState& state = State();
  RuntimeCheckReport report;
  report.moduleAddress = CallerOfRaiseException(pointers->context);
  report.exceptionAddress = record->address;
  report.number = CountReport(state);
  if (state.callback != nullptr) state.callback(state.context, &report);
  return kContinueExecution;
}

}  // namespace runtime_check_detail

/// Installs the process's handler of runtime-check reports: a first-in-line vectored
/// exception handler that continues every report of the module (code
/// kRuntimeCheckReportCode, continuable), counts it and passes it to callback (null: counted
/// only) with context; every other exception goes on to the process's other handlers.
/// [any thread] [one thread at a time] Returns false, changing nothing, when the handler is
/// already installed or Windows refuses it.
inline bool InstallRuntimeCheckHandler(RuntimeCheckCallback callback, void* context) noexcept {
  runtime_check_detail::HandlerState& state = runtime_check_detail::State();
  if (state.registration != nullptr) return false;
  state.callback = callback;
  state.context = context;
  state.registration = AddVectoredExceptionHandler(1, &runtime_check_detail::HandleReport);
  return state.registration != nullptr;
}

/// Removes the handler InstallRuntimeCheckHandler installed (when it is not installed:
/// nothing). [any thread] [one thread at a time] Only once no thread can be inside a call of
/// the module: a report raised afterwards ends the process again.
inline void RemoveRuntimeCheckHandler() noexcept {
  runtime_check_detail::HandlerState& state = runtime_check_detail::State();
  if (state.registration == nullptr) return;
  RemoveVectoredExceptionHandler(state.registration);
  state.registration = nullptr;
  state.callback = nullptr;
  state.context = nullptr;
}

}  // namespace hdcorvid

#else

namespace hdcorvid {

/// The native build of the module raises no structured exception: nothing to install.
/// [any thread] Returns false.
inline bool InstallRuntimeCheckHandler(RuntimeCheckCallback, void*) noexcept {
  return false;
}

/// Nothing to remove. [any thread]
inline void RemoveRuntimeCheckHandler() noexcept {}

}  // namespace hdcorvid

#endif

namespace hdcorvid {

/// The reports the handler has continued in this process so far. [any thread]
inline uint32_t RuntimeCheckReportCount() noexcept {
  return runtime_check_detail::State().reports;
}

}  // namespace hdcorvid
