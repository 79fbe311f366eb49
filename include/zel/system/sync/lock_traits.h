// The reader-writer lock that guards a plug-in's subscriptions: one critical section
// for three counters, and two counting semaphores on which blocked threads sleep.
#pragma once

#include <stdint.h>

#include "platform/platform.h"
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

  bool created() const noexcept { return readerSemaphore_.get() != nullptr; }

 private:
  platform::CriticalSection guard_;
  OwnedSemaphore readerSemaphore_;
  OwnedSemaphore writerSemaphore_;
  int32_t waitingReaders_ = 0;
  int32_t waitingWriters_ = 0;
  // 0 free, n > 0 shared by n readers, -1 exclusive.
  int32_t state_ = 0;
};

}  // namespace zel
