// Leaves the plug-in's lock when a structured exception unwinds a delivery. On 32-bit Windows
// a subscriber built by another compiler may raise one (an access violation, RaiseException,
// an MSVC C++ exception); the module unwinds with DWARF tables, so such an exception passes
// its frames without running their destructors. Elsewhere there is no such exception and the
// frame is an empty object.
#pragma once

#include "zel/system/sync/lock_traits.h"

namespace hdcorvid {

#if defined(_WIN32) && defined(__i386__)

// An EXCEPTION_REGISTRATION record (previous record, handler) followed by the lock, linked
// at the head of the thread's chain, fs:[0], for the object's lifetime. The caller holds the
// lock in shared mode and leaves it itself on every other way out; only the unwind pass of a
// structured exception (EXCEPTION_UNWINDING or EXCEPTION_EXIT_UNWIND) leaves it here, once.
// The first pass changes nothing: the exception may still be resumed or handled further out.
class StructuredUnwindFrame {
 public:
  // A local of the delivering function: the system dispatches only through records inside
  // the thread's stack, in the order of their frames.
  explicit StructuredUnwindFrame(zel::ReaderWriterLock& lock) noexcept : lock_(&lock) {
    record_.handler = &OnException;
    asm volatile("movl %%fs:0, %0" : "=r"(record_.previous));
    asm volatile("movl %0, %%fs:0" : : "r"(&record_) : "memory");
  }
  StructuredUnwindFrame(const StructuredUnwindFrame&) = delete;
  StructuredUnwindFrame& operator=(const StructuredUnwindFrame&) = delete;
  // Unlinks on a normal return and when DWARF unwinding carries a C++ exception through the
  // delivery; a structured unwind runs no destructor, RtlUnwind unlinks the record itself.
  ~StructuredUnwindFrame() { asm volatile("movl %0, %%fs:0" : : "r"(record_.previous) : "memory"); }

 private:
  struct Record {
    Record* previous;
    int(__cdecl* handler)(void* exception, void* record, void* context, void* dispatcher);
  };

  // Called by the system, __cdecl, with the record's address; an EXCEPTION_DISPOSITION.
  static int __cdecl OnException(void* exception, void* record, void* context,
                                 void* dispatcher) noexcept;

  Record record_;  // first: its address is the object's
  zel::ReaderWriterLock* lock_;
};

#else

class StructuredUnwindFrame {
 public:
  explicit StructuredUnwindFrame(zel::ReaderWriterLock&) noexcept {}
  StructuredUnwindFrame(const StructuredUnwindFrame&) = delete;
  StructuredUnwindFrame& operator=(const StructuredUnwindFrame&) = delete;
};

#endif

}  // namespace hdcorvid
