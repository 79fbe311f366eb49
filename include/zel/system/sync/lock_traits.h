// The reader-writer lock that guards a plug-in's subscriptions: one critical section
// for three counters, and two counting semaphores on which blocked threads sleep.
// Writers are preferred, and a leaving holder hands the lock directly to the threads it
// wakes. Not re-entrant in either mode.
#pragma once

#include <stdint.h>

#include "zel/system/platform.h"
#include "zel/abi.h"

namespace zel {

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

class ReaderWriterLock {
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
  // Leaves whichever mode the caller holds and hands the lock on: to one waiting writer
  // first, otherwise to every waiting reader at once. Always 0.
  ResultCode LeaveLock() noexcept;

  // Sleeps until a leaving holder has handed the lock over. A failed or abandoned wait
  // withdraws the registration (the lock never stays with this thread) and throws
  // CheckResultFailedException with the wait's result.
  void WaitToRead();
  void WaitToWrite();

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
  OwnedSemaphore readerSemaphore_;
  OwnedSemaphore writerSemaphore_;
  int32_t waitingReaders_ = 0;
  int32_t waitingWriters_ = 0;
  // 0 free, n > 0 shared by n readers, -1 exclusive.
  int32_t state_ = 0;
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

// Holds the lock in exclusive mode for its scope. Throws CheckResultFailedException when
// the wait fails; the lock is then not held.
class WriteGuard {
 public:
  explicit WriteGuard(ReaderWriterLock& lock) : lock_(lock) {
    if (lock_.TryEnterWrite()) lock_.WaitToWrite();
  }
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  ~WriteGuard() { lock_.LeaveLock(); }

 private:
  ReaderWriterLock& lock_;
};

}  // namespace zel
