#include "zel/system/sync/lock_traits.h"

#include "zel/rtl/error_handling/exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/result_text.h"
#include "zel/runtime_check.h"

namespace zel {
namespace {

constexpr int32_t kSemaphoreMaximum = 0x7FFFFFFF;

// A creation or wait that did not succeed must never read as success, also when the
// platform left no error number behind.
ResultCode PlatformFailureResult(uint32_t lastError) noexcept {
  ResultCode mapped = ResultFromWin32Error(lastError);
  return Failed(mapped) ? mapped : result::kUnspecifiedPlatformError;
}

}  // namespace

OwnedSemaphore::~OwnedSemaphore() {
  if (handle_ == nullptr) return;
  ZEL_CHECK(platform::CloseSemaphore(handle_));
}

ResultCode OwnedSemaphore::Create() noexcept {
  handle_ = platform::CreateCountingSemaphore(0, kSemaphoreMaximum);
  return handle_ == nullptr ? PlatformFailureResult(platform::LastError()) : result::kNoError;
}

ResultCode OwnedSemaphore::Close() noexcept {
  ZEL_CHECK(handle_ != nullptr);
  platform::SemaphoreHandle handle = handle_;
  handle_ = nullptr;
  if (handle == nullptr || platform::CloseSemaphore(handle)) return result::kNoError;
  return ResultFromWin32Error(platform::LastError());
}

ReaderWriterLock::ReaderWriterLock() noexcept {
  static_assert(offsetof(ReaderWriterLock, state_) + sizeof state_ <= kCacheLineSize,
                "the critical section and the counters on the first line");
  static_assert(offsetof(ReaderWriterLock, readerSemaphore_) == kCacheLineSize,
                "the semaphore handles on the next");
  guard_.InitializeWithSpinCount(kLockSpinCount);
}

ResultCode ReaderWriterLock::CreateSemaphores() noexcept {
  ZEL_CHECK(readerSemaphore_.get() == nullptr);
  waitingReaders_ = 0;
  waitingWriters_ = 0;
  state_ = 0;
  ResultCode result = readerSemaphore_.Create();
  if (Failed(result)) return result;
  result = writerSemaphore_.Create();
  if (Failed(result)) readerSemaphore_.Close();
  return result;
}

void ReaderWriterLock::DestroyLock() noexcept {
  if (readerSemaphore_.get() != nullptr) {
    readerSemaphore_.Close();
    writerSemaphore_.Close();
  }
  guard_.Delete();
}

bool ReaderWriterLock::TryEnterWrite() noexcept {
  ZEL_CHECK(readerSemaphore_.get() != nullptr);
  guard_.Enter();
  bool mustWait = state_ != 0;
  if (mustWait) {
    ++waitingWriters_;
  } else {
    state_ = -1;
  }
  guard_.Leave();
  return mustWait;
}

bool ReaderWriterLock::EnterReadAgain() noexcept {
  guard_.Enter();
  bool heldShared = state_ > 0;
  ZEL_CHECK(heldShared);
  if (heldShared) ++state_;
  guard_.Leave();
  return heldShared;
}

void ReaderWriterLock::WaitToRead() {
  WaitHandedOver(readerSemaphore_, &ReaderWriterLock::waitingReaders_);
}

void ReaderWriterLock::WaitToWrite() {
  WaitHandedOver(writerSemaphore_, &ReaderWriterLock::waitingWriters_);
}

LockCounters ReaderWriterLock::counters() noexcept {
  guard_.Enter();
  LockCounters counters{waitingReaders_, waitingWriters_, state_};
  guard_.Leave();
  return counters;
}

ResultCode ReaderWriterLock::Wait(platform::SemaphoreHandle semaphore) noexcept {
  platform::WaitOutcome outcome = platform::WaitWithoutLimit(semaphore);
  if (outcome == platform::WaitOutcome::kSignalled) return result::kNoError;
  if (outcome == platform::WaitOutcome::kAbandoned) return result::kWaitAbandoned;
  uint32_t lastError = platform::LastError();
  ZEL_CHECK(outcome == platform::WaitOutcome::kFailed);
  return PlatformFailureResult(lastError);
}

// LeaveLock set the counters for this thread before it released the semaphore, so a
// successful wait means the lock is held.
void ReaderWriterLock::WaitHandedOver(OwnedSemaphore& semaphore,
                                      int32_t ReaderWriterLock::*waiting) {
  ResultCode result = Wait(semaphore.get());
  if (result == result::kNoError) return;
  Withdraw(semaphore, waiting);
  throw CheckResultFailedException(kLockWaitThrowLine, result);
}

// Every thread registered on a semaphore is either still counted as waiting or has a
// wake-up pending on it. A thread that gives up withdraws one registration; when none is
// left, LeaveLock has already handed the lock to it, so it takes its wake-up (pending, so
// the wait returns at once) and leaves the lock again, which passes it on.
void ReaderWriterLock::Withdraw(OwnedSemaphore& semaphore,
                                int32_t ReaderWriterLock::*waiting) noexcept {
  OwnedSemaphore* wake = nullptr;
  int32_t wakeCount = 0;
  guard_.Enter();
  bool handedOver = this->*waiting == 0;
  if (!handedOver) {
    --(this->*waiting);
    AdmitReadersIfNoWriterWaits(&wake, &wakeCount);
  }
  guard_.Leave();
  if (wake != nullptr) platform::ReleaseSemaphore(wake->get(), wakeCount);
  if (!handedOver) return;
  // Should this wait fail too, the semaphore itself is broken; the lock is left all the same.
  Wait(semaphore.get());
  LeaveLock();
}

// Readers queue behind a waiting writer while the lock is shared; when the last such
// writer withdraws they join the readers at once instead of waiting for them to leave.
// Called with the guard held.
void ReaderWriterLock::AdmitReadersIfNoWriterWaits(OwnedSemaphore** wake,
                                                   int32_t* wakeCount) noexcept {
  if (waitingWriters_ != 0 || state_ <= 0 || waitingReaders_ == 0) return;
  state_ += waitingReaders_;
  *wakeCount = waitingReaders_;
  waitingReaders_ = 0;
  *wake = &readerSemaphore_;
}

}  // namespace zel
