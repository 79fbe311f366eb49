#include "zel/system/structured_unwind.h"

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>
#endif

namespace zel {
namespace seh {

#if defined(_WIN32) && defined(__i386__)

static_assert(sizeof(RegistrationRecord) == sizeof(EXCEPTION_REGISTRATION_RECORD) &&
                  offsetof(RegistrationRecord, previous) ==
                      offsetof(EXCEPTION_REGISTRATION_RECORD, Next) &&
                  offsetof(RegistrationRecord, handler) ==
                      offsetof(EXCEPTION_REGISTRATION_RECORD, Handler),
              "the system's record layout");
static_assert(offsetof(EXCEPTION_RECORD, ExceptionCode) == offsetof(ExceptionHead, code) &&
                  offsetof(EXCEPTION_RECORD, ExceptionFlags) == offsetof(ExceptionHead, flags),
              "the system's exception record");
static_assert(kContinueExecution == ExceptionContinueExecution &&
                  kContinueSearch == ExceptionContinueSearch &&
                  kCollidedUnwind == ExceptionCollidedUnwind,
              "the system's dispositions");
static_assert(kUnwinding == EXCEPTION_UNWINDING && kExitUnwind == EXCEPTION_EXIT_UNWIND,
              "the system's unwind flags");

// The thread's stack as the thread information block gives it: base (highest address) at
// fs:[4], limit at fs:[8].
ChainWalk::ChainWalk() noexcept {
  asm volatile("movl %%fs:4, %0" : "=r"(base_));
  asm volatile("movl %%fs:8, %0" : "=r"(limit_));
  current_ = Readable(ChainHead());
}

#else

__thread RegistrationRecord* chainHead = nullptr;

// The records of this chain are the module's and its tests' own locals: any address is taken
// as on the stack, and the walk ends by the chain's end or its order.
ChainWalk::ChainWalk() noexcept : base_(UINTPTR_MAX), limit_(0) {
  current_ = Readable(ChainHead());
}

#endif

RegistrationRecord* ChainWalk::Readable(RegistrationRecord* record) const noexcept {
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  const bool inside = at >= limit_ && at <= base_ - sizeof(RegistrationRecord);
  return at != 0 && inside && at % alignof(RegistrationRecord) == 0 ? record : nullptr;
}

void ChainWalk::Next() noexcept {
  RegistrationRecord* previous = current_->previous;
  const bool towardBase =
      reinterpret_cast<uintptr_t>(previous) > reinterpret_cast<uintptr_t>(current_);
  current_ = towardBase ? Readable(previous) : nullptr;
}

}  // namespace seh

// Linked around each run of a release: the unwind of an exception raised inside the run
// reaches this record before the one whose handler may be running, and completes the release.
class UnwindRecord::Resumption {
 public:
  explicit Resumption(UnwindRecord& owner) noexcept : owner_(owner) {
    record_.handler = &OnException;
    seh::Link(record_);
  }
  Resumption(const Resumption&) = delete;
  Resumption& operator=(const Resumption&) = delete;
  ~Resumption() { seh::Unlink(record_); }

 private:
  static int ZEL_SEH_HANDLER OnException(void* exception, void* record, void*, void*) noexcept {
    if (seh::Unwinding(exception)) reinterpret_cast<Resumption*>(record)->owner_.Complete();
    return seh::kContinueSearch;
  }

  seh::RegistrationRecord record_;  // first: its address is the object's
  UnwindRecord& owner_;
};

void UnwindRecord::Complete() noexcept {
  if (release_ == nullptr) return;
  {
    Resumption resumption(*this);
    release_(*this);
  }
  release_ = nullptr;
}

int ZEL_SEH_HANDLER UnwindRecord::OnException(void* exception, void* record, void*,
                                              void*) noexcept {
  static_assert(offsetof(UnwindRecord, record_) == 0, "the record's address is the object's");
  if (seh::Unwinding(exception)) reinterpret_cast<UnwindRecord*>(record)->Complete();
  return seh::kContinueSearch;
}

}  // namespace zel
