// Cleanups for scopes left early, and the one scope guard for rollbacks. On 32-bit Windows
// foreign code (a subscriber, Corvid) built by another compiler may raise a structured
// exception (an access violation, RaiseException, an MSVC C++ exception); the module unwinds
// with DWARF tables, so such an exception passes its frames without running their
// destructors. A record linked into the thread's chain for a scope runs that scope's cleanup
// on the unwind pass. Elsewhere there is no such exception and the records are empty objects.
#pragma once

namespace zel {

#if defined(_WIN32) && defined(__i386__)

namespace seh {

// The system's EXCEPTION_REGISTRATION record; the handler is __cdecl and returns an
// EXCEPTION_DISPOSITION.
struct RegistrationRecord {
  RegistrationRecord* previous;
  int(__cdecl* handler)(void* exception, void* record, void* context, void* dispatcher);
};

inline RegistrationRecord* ChainHead() noexcept {
  RegistrationRecord* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

// Records must be locals: the system dispatches only through records inside the thread's
// stack, in the order of their frames.
inline void Link(RegistrationRecord& record) noexcept {
  record.previous = ChainHead();
  asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
}

// Only the head may be unlinked; a structured unwind unlinks the records itself.
inline void Unlink(const RegistrationRecord& record) noexcept {
  asm volatile("movl %0, %%fs:0" : : "r"(record.previous) : "memory");
}

// The record itself if a walk of the chain may read it, null otherwise: the walk stops at the
// end marker and at anything that is not an aligned record inside the thread's stack.
RegistrationRecord* OnStackOrNull(RegistrationRecord* record) noexcept;

// Whether the exception record passed to a handler is on its unwind pass
// (EXCEPTION_UNWINDING or EXCEPTION_EXIT_UNWIND).
bool Unwinding(const void* exception) noexcept;

// What every handler of the module answers: the search goes on.
constexpr int kContinueSearch = 1;

}  // namespace seh

// Links a record for its lifetime; on the unwind pass of a structured exception the record's
// action runs once. The first pass changes nothing: the exception may still be resumed or
// handled further out.
class UnwindRecord {
 protected:
  using Action = void (*)(UnwindRecord&) noexcept;

  explicit UnwindRecord(Action action) noexcept : action_(action) {
    record_.handler = &OnException;
    seh::Link(record_);
  }
  // A normal exit, and DWARF unwinding of a C++ exception, unlink here.
  ~UnwindRecord() { seh::Unlink(record_); }
  UnwindRecord(const UnwindRecord&) = delete;
  UnwindRecord& operator=(const UnwindRecord&) = delete;

 private:
  static int __cdecl OnException(void* exception, void* record, void* context,
                                 void* dispatcher) noexcept;

  seh::RegistrationRecord record_;  // first: its address is the object's
  Action action_;
};

#else

class UnwindRecord {
 protected:
  using Action = void (*)(UnwindRecord&) noexcept;

  explicit UnwindRecord(Action) noexcept {}
  ~UnwindRecord() = default;
  UnwindRecord(const UnwindRecord&) = delete;
  UnwindRecord& operator=(const UnwindRecord&) = delete;
};

#endif

// Runs cleanup when a structured exception unwinds the scope, and only then: the scope's
// destructors cover a normal exit and C++ exceptions. Declare it right after the resource it
// cleans up, so that cleanups run in the order destructors would.
template <class F>
class OnStructuredUnwind : private UnwindRecord {
 public:
  explicit OnStructuredUnwind(F cleanup) noexcept : UnwindRecord(&Run), cleanup_(cleanup) {}

 private:
  static void Run(UnwindRecord& record) noexcept {
    static_cast<OnStructuredUnwind&>(record).cleanup_();
  }

  F cleanup_;
};

// Runs undo when the scope is left without Commit: by a C++ exception, a structured unwind
// or an early return. undo must be safe to run again after it was cut short (foreign code
// inside it may raise), so it keeps its own progress.
template <class F>
class Rollback : private UnwindRecord {
 public:
  explicit Rollback(F undo) noexcept : UnwindRecord(&RunFromUnwind), undo_(undo) {}
  ~Rollback() { Run(); }

  void Commit() noexcept { armed_ = false; }

 private:
  void Run() noexcept {
    if (armed_) undo_();
    armed_ = false;
  }
  static void RunFromUnwind(UnwindRecord& record) noexcept { static_cast<Rollback&>(record).Run(); }

  F undo_;
  bool armed_ = true;
};

}  // namespace zel
