// The reader-writer lock that guards a plug-in's subscriptions: one critical section
// for three counters, and two counting semaphores on which blocked threads sleep.
// Writers are preferred, and a leaving holder hands the lock directly to the threads it
// wakes. Not re-entrant in either mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <new>
#include <utility>

#include "zel/abi.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"
#include "zel/system/platform.h"
#include "zel/system/structured_unwind.h"

namespace zel {

constexpr size_t kCacheLineSize = 64;

// How often a thread that finds the lock's critical section held tries again before it
// sleeps; chosen from the figures in docs/performance.md.
constexpr uint32_t kLockSpinCount = 4000;

// Owns one semaphore handle; a handle still held at destruction is closed, and a failed
// close there is a failed runtime check.
class OwnedSemaphore {
 public:
  OwnedSemaphore() noexcept = default;
  OwnedSemaphore(const OwnedSemaphore&) = delete;
  OwnedSemaphore& operator=(const OwnedSemaphore&) = delete;
  ~OwnedSemaphore();

  // Initial count 0, maximum 0x7FFFFFFF; on failure the platform's mapped last error.
  ResultCode Create() noexcept;
  // Takes the handle out (the holder becomes empty) and closes it; a failed close gives
  // the mapped last error.
  ResultCode Close() noexcept;

  platform::SemaphoreHandle get() const noexcept { return handle_; }

 private:
  platform::SemaphoreHandle handle_ = nullptr;
};

// The counters as one snapshot, taken under the critical section (tests, diagnostics).
struct LockCounters {
  int32_t waitingReaders;
  int32_t waitingWriters;
  int32_t state;  // 0 free, n > 0 shared by n readers, -1 exclusive
};

// Aligned to a cache line: what every enter and leave writes (the critical section and the
// counters) fills the first line alone, the semaphore handles, which they only read, the next.
class alignas(kCacheLineSize) ReaderWriterLock {
 public:
  ReaderWriterLock() noexcept;
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;
  ~ReaderWriterLock() = default;

  // Makes both semaphores; 0, or the mapped platform error with both handles null.
  ResultCode CreateSemaphores() noexcept;
  // Closes the semaphores that exist and deletes the critical section. Last call.
  void DestroyLock() noexcept;

  // Shared mode at once (false), or registered as a waiting reader (true): the caller
  // must then call WaitToRead.
  bool TryEnterRead() noexcept;
  // Exclusive mode at once (false), or registered as a waiting writer (true): the caller
  // must then call WaitToWrite.
  bool TryEnterWrite() noexcept;
  // Shared mode at once (true), or nothing done when the caller would have to wait (false).
  bool EnterReadIfFree() noexcept;
  // One more shared hold for a thread that already holds the lock shared, admitted whatever
  // writers wait (waiting behind them for its own hold would never end); left by LeaveLock
  // like any other. false, with nothing done, when the lock is not held shared.
  bool EnterReadAgain() noexcept;
  // Leaves whichever mode the caller holds and hands the lock on: to one waiting writer
  // first, otherwise to every waiting reader at once. Always 0.
  ResultCode LeaveLock() noexcept;

  // Sleeps until a leaving holder has handed the lock over. A failed or abandoned wait
  // withdraws the registration (the lock never stays with this thread) and throws
  // CheckResultFailedException with the wait's result.
  void WaitToRead();
  void WaitToWrite();

  // Changes the critical section's spin count (measurements); no thread may use the lock.
  void SetSpinCount(uint32_t spinCount) noexcept { guard_.SetSpinCount(spinCount); }

  bool created() const noexcept { return readerSemaphore_.get() != nullptr; }
  LockCounters counters() noexcept;
  platform::SemaphoreHandle readerSemaphore() const noexcept { return readerSemaphore_.get(); }
  platform::SemaphoreHandle writerSemaphore() const noexcept { return writerSemaphore_.get(); }

 private:
  static ResultCode Wait(platform::SemaphoreHandle semaphore) noexcept;
  void WaitHandedOver(OwnedSemaphore& semaphore, int32_t ReaderWriterLock::*waiting);
  void Withdraw(OwnedSemaphore& semaphore, int32_t ReaderWriterLock::*waiting) noexcept;
  void AdmitReadersIfNoWriterWaits(OwnedSemaphore** release, int32_t* count) noexcept;

  platform::CriticalSection guard_;
  int32_t waitingReaders_ = 0;
  int32_t waitingWriters_ = 0;
  // 0 free, n > 0 shared by n readers, -1 exclusive.
  int32_t state_ = 0;
  alignas(kCacheLineSize) OwnedSemaphore readerSemaphore_;
  OwnedSemaphore writerSemaphore_;
};

// Defined here, so that a delivery's enter and leave take no call beside the critical
// section's own.
inline bool ReaderWriterLock::TryEnterRead() noexcept {
  ZEL_CHECK(readerSemaphore_.get() != nullptr);
  guard_.Enter();
  bool mustWait = waitingWriters_ != 0 || state_ < 0;
  if (mustWait) {
    ++waitingReaders_;
  } else {
    ++state_;
  }
  guard_.Leave();
  return mustWait;
}

inline bool ReaderWriterLock::EnterReadIfFree() noexcept {
  ZEL_CHECK(readerSemaphore_.get() != nullptr);
  guard_.Enter();
  bool entered = waitingWriters_ == 0 && state_ >= 0;
  if (entered) ++state_;
  guard_.Leave();
  return entered;
}

inline ResultCode ReaderWriterLock::LeaveLock() noexcept {
  OwnedSemaphore* wake = nullptr;
  int32_t wakeCount = 0;
  guard_.Enter();
  ZEL_CHECK(readerSemaphore_.get() != nullptr && state_ != 0);
  // Leaving a lock that is not held changes nothing.
  if (state_ != 0) {
    state_ += state_ > 0 ? -1 : 1;
    if (state_ == 0 && waitingWriters_ > 0) {
      --waitingWriters_;
      state_ = -1;
      wake = &writerSemaphore_;
      wakeCount = 1;
    } else if (state_ == 0 && waitingReaders_ > 0) {
      state_ = waitingReaders_;
      wakeCount = waitingReaders_;
      waitingReaders_ = 0;
      wake = &readerSemaphore_;
    }
  }
  guard_.Leave();
  // The woken threads already own the lock; a failed release is not acted on.
  if (wake != nullptr) platform::ReleaseSemaphore(wake->get(), wakeCount);
  return result::kNoError;
}

// Room for one T on cache lines of its own inside storage of any alignment (the plug-in's
// comes from the host's allocator, which promises none): T is made at the first line
// boundary inside the room, and nothing outside the room shares a line with it.
template <class T>
class CacheLineSlot {
 public:
  CacheLineSlot() noexcept(noexcept(T())) { new (Address()) T(); }
  CacheLineSlot(const CacheLineSlot&) = delete;
  CacheLineSlot& operator=(const CacheLineSlot&) = delete;
  ~CacheLineSlot() { get().~T(); }

  T& get() noexcept { return *std::launder(static_cast<T*>(Address())); }

 private:
  static_assert(alignof(T) <= kCacheLineSize, "aligned to a line at most");
  static constexpr size_t kLines = (sizeof(T) + kCacheLineSize - 1) / kCacheLineSize;

  void* Address() noexcept {
    const uintptr_t at = reinterpret_cast<uintptr_t>(room_);
    return room_ + (kCacheLineSize - at % kCacheLineSize) % kCacheLineSize;
  }

  unsigned char room_[kLines * kCacheLineSize + kCacheLineSize - 1];
};

// Holds the lock in shared mode for its scope. Throws CheckResultFailedException when the
// wait fails; the lock is then not held.
class ReadGuard {
 public:
  explicit ReadGuard(ReaderWriterLock& lock) : lock_(lock) {
    if (lock_.TryEnterRead()) lock_.WaitToRead();
  }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ~ReadGuard() { lock_.LeaveLock(); }

 private:
  ReaderWriterLock& lock_;
};

// Holds the lock in exclusive mode for its scope, as a Guard: a structured exception that
// unwinds the scope leaves the lock too. Throws CheckResultFailedException when the wait
// fails; the lock is then not held.
class WriteGuard {
 public:
  explicit WriteGuard(ReaderWriterLock& lock) : hold_(Enter(lock)) {}

 private:
  struct Leave {
    void operator()(ReaderWriterLock*& lock) const noexcept {
      if (lock != nullptr) std::exchange(lock, nullptr)->LeaveLock();
    }
  };
  static ReaderWriterLock* Enter(ReaderWriterLock& lock) {
    if (lock.TryEnterWrite()) lock.WaitToWrite();
    return &lock;
  }

  Guard<ReaderWriterLock*, Leave> hold_;
};

}  // namespace zel
