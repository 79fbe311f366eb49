// The one guard of the module: the holder of a resource for a scope, which is also a record
// of the thread's structured-exception chain. On 32-bit Windows foreign code (the host, a
// subscriber, Corvid) built by another compiler may raise a structured exception (an access
// violation, RaiseException, an MSVC C++ exception); the module unwinds with DWARF tables,
// so such an exception passes its frames without running their destructors. The guard's
// record, linked at fs:[0] for the guard's lifetime, releases the resource on the unwind pass.
// Elsewhere the chain is a thread-local list of the same records: nothing raises there, but
// tests unwind it to stand in for a structured exception (tests/support/structured_exceptions.h).
#pragma once

#include <stdint.h>

#include <utility>

#include "zel/ref_ptr.h"

#if defined(_WIN32) && defined(__i386__)
#define ZEL_SEH_HANDLER __cdecl
#else
#define ZEL_SEH_HANDLER
#endif

namespace zel {
namespace seh {

// The system's EXCEPTION_REGISTRATION record. dispatcher points to the record at which a
// collided unwind goes on, written by a handler that answers kCollidedUnwind.
struct RegistrationRecord {
  RegistrationRecord* previous;
  int(ZEL_SEH_HANDLER* handler)(void* exception, void* record, void* context, void* dispatcher);
};

// The system's dispositions.
constexpr int kContinueExecution = 0;
constexpr int kContinueSearch = 1;
constexpr int kCollidedUnwind = 3;

// The first two words of the system's EXCEPTION_RECORD, and its unwind flags.
struct ExceptionHead {
  uint32_t code;
  uint32_t flags;
};
constexpr uint32_t kUnwinding = 0x2;
constexpr uint32_t kExitUnwind = 0x4;

// Whether the exception record passed to a handler is on its unwind pass.
inline bool Unwinding(const void* exception) noexcept {
  return (static_cast<const ExceptionHead*>(exception)->flags & (kUnwinding | kExitUnwind)) != 0;
}

#if defined(_WIN32) && defined(__i386__)

inline RegistrationRecord* ChainHead() noexcept {
  RegistrationRecord* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

inline void SetChainHead(RegistrationRecord* record) noexcept {
  asm volatile("movl %0, %%fs:0" : : "r"(record) : "memory");
}

#else

// The calling thread's chain: plain TLS (no wrapper call), initial-exec (no call into the
// dynamic loader).
extern __thread RegistrationRecord* chainHead __attribute__((tls_model("initial-exec")));

inline RegistrationRecord* ChainHead() noexcept {
  return chainHead;
}
inline void SetChainHead(RegistrationRecord* record) noexcept {
  chainHead = record;
}

#endif

// Records must be locals: the system dispatches only through records inside the thread's
// stack, in the order of their frames.
inline void Link(RegistrationRecord& record) noexcept {
  record.previous = ChainHead();
  SetChainHead(&record);
}

// Only the head may be unlinked; a structured unwind unlinks the records itself.
inline void Unlink(const RegistrationRecord& record) noexcept {
  SetChainHead(record.previous);
}

// A walk of the chain from its head: the records a walk may read, each further toward the
// stack's base than the one before. It ends at the chain's end marker, at a record outside the
// thread's stack or not aligned, and at one that is not above the previous (a damaged or
// cyclic chain), never after a fixed count.
class ChainWalk {
 public:
  ChainWalk() noexcept;
  RegistrationRecord* current() const noexcept { return current_; }
  void Next() noexcept;

 private:
  RegistrationRecord* Readable(RegistrationRecord* record) const noexcept;

  RegistrationRecord* current_;
  uintptr_t base_;
  uintptr_t limit_;
};

}  // namespace seh

// The record half of a Guard: runs its release once to completion, whether the scope is left
// normally, by a C++ exception or by a structured unwind. A release cut short by a second
// structured exception raised inside it (foreign code it calls) and handled further out is
// resumed by that exception's unwind: the release runs with a record of its own linked, whose
// unwind handler calls it again. Windows' unwind skips the record whose handler was running
// when it collides with an unwind already under way, so without that inner record the rest
// of the release would never run. A release is therefore called again after being cut
// short: it must keep its own progress, taking each thing out before the foreign call that
// gives it back, so that nothing is released twice.
class UnwindRecord {
 public:
  UnwindRecord(const UnwindRecord&) = delete;
  UnwindRecord& operator=(const UnwindRecord&) = delete;

 protected:
  using Action = void (*)(UnwindRecord&) noexcept;

  explicit UnwindRecord(Action release) noexcept : release_(release) {
    record_.handler = &OnException;
  }
  // Derived classes call Complete first, while what the release reads still exists; the
  // record stays linked until then.
  ~UnwindRecord() { seh::Unlink(record_); }

  // Called once the resource is held: from here on every way out releases it.
  void Arm() noexcept { seh::Link(record_); }
  // The release will not run.
  void Disarm() noexcept { release_ = nullptr; }
  // Runs the release unless it has completed or was disarmed.
  void Complete() noexcept;

 private:
  class Resumption;

  static int ZEL_SEH_HANDLER OnException(void* exception, void* record, void* context,
                                         void* dispatcher) noexcept;

  seh::RegistrationRecord record_;  // first: its address is the object's
  Action release_;
};

// Calls the held callable (the default release of a Guard).
struct CallIt {
  template <class F>
  void operator()(F& release) const noexcept {
    release();
  }
};

// Gives back what a holder holds (RefPtr and the module's other owners).
struct ResetIt {
  template <class H>
  void operator()(H& holder) const noexcept {
    holder.Reset();
  }
};

// Gives back the reference a plain pointer holds (a new object's first one).
struct ReleaseIt {
  template <class T>
  void operator()(T*& pointer) const noexcept {
    if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
  }
};

// Holds held for the scope and releases it with Release()(held) once, however the scope is
// left (see UnwindRecord for what a release must be). Only ever a local: its record must lie
// on the thread's stack, and guards end in the reverse order of their making.
template <class Held, class Release = CallIt>
class Guard : private UnwindRecord {
 public:
  explicit Guard(Held held) noexcept : UnwindRecord(&Run), held_(std::move(held)) { Arm(); }
  // Makes held in place, for holders that cannot move.
  template <class... Arguments>
  explicit Guard(std::in_place_t, Arguments&&... arguments) noexcept
      : UnwindRecord(&Run), held_(std::forward<Arguments>(arguments)...) {
    Arm();
  }
  ~Guard() { Complete(); }

  Held& held() noexcept { return held_; }
  // Keeps the resource: it is not released.
  void Dismiss() noexcept { Disarm(); }

 private:
  static void Run(UnwindRecord& record) noexcept { Release()(static_cast<Guard&>(record).held_); }

  Held held_;
};

template <class Held>
Guard(Held) -> Guard<Held>;

// A counted reference held by a guard.
template <class T>
using GuardedRef = Guard<RefPtr<T>, ResetIt>;

}  // namespace zel
