// One delivery of a plug-in on the current thread: holds the plug-in's lock in shared mode
// and marks the thread as inside that plug-in's delivery, so that calls made from inside it
// (a subscriber calling Subscribe, Corvid nesting another delivery, the plug-in's last Release)
// can tell. The mark is the frame's own record in the thread's structured-exception chain
// (zel/system/structured_unwind.h), whose unwind pass leaves the lock.
#pragma once

#include "hdcorvid/plugin.h"
#include "zel/system/structured_unwind.h"
#include "zel/system/sync/lock_traits.h"

namespace hdcorvid {

class DeliveryFrame {
 public:
  // Enters the lock in shared mode. A thread whose outer delivery of the same plug-in holds it
  // joins that hold without waiting, whatever writers wait. Throws CheckResultFailedException
  // when the wait fails; the lock is then not held and nothing is marked.
  DeliveryFrame(IMessageSubscription& plugin, zel::ReaderWriterLock& lock)
      : plugin_(&plugin), lock_(&lock) {
    if (!lock.EnterReadIfFree()) EnterSharedAfterWaiting(plugin, lock);
    Mark();
  }
  DeliveryFrame(const DeliveryFrame&) = delete;
  DeliveryFrame& operator=(const DeliveryFrame&) = delete;
  // Unmarks, leaves the lock, then runs a teardown deferred to this frame.
  ~DeliveryFrame() {
    Unmark();
    Finish();
  }

  // The outermost delivery of plugin on the calling thread, or null. Costs a walk of the
  // thread's marks; deliveries themselves never ask unless they would have to wait.
  static DeliveryFrame* OutermostOf(const IMessageSubscription& plugin) noexcept;

  // The plug-in's count reached 0 inside this delivery: the frame gives back the reference
  // the teardown holds (the plug-in's last Release) once it has left the plug-in's code.
  void DeferTeardown() noexcept { teardownDeferred_ = true; }

 private:
  // Defined here, with the constructor and destructor: a delivery's own path makes no call
  // beside the lock's critical section.
  static void EnterSharedAfterWaiting(const IMessageSubscription& plugin,
                                      zel::ReaderWriterLock& lock);
  void Mark() noexcept;
  void Unmark() noexcept;
  // Leaves the lock once and runs a deferred teardown; from the destructor or the unwind pass.
  void Finish() noexcept {
    zel::ReaderWriterLock* lock = lock_;
    // Taken out first: a frame finishes once, and a walk no longer finds it.
    lock_ = nullptr;
    if (lock != nullptr) lock->LeaveLock();
    if (teardownDeferred_) RunDeferredTeardown();
  }
  void RunDeferredTeardown() noexcept;

  static int ZEL_SEH_HANDLER OnException(void* exception, void* record, void* context,
                                         void* dispatcher) noexcept;

  zel::seh::RegistrationRecord record_;  // first: its address is the frame's
  IMessageSubscription* plugin_;
  zel::ReaderWriterLock* lock_;
  bool teardownDeferred_ = false;
};

inline void DeliveryFrame::Mark() noexcept {
  record_.handler = &OnException;
  zel::seh::Link(record_);
}

inline void DeliveryFrame::Unmark() noexcept {
  zel::seh::Unlink(record_);
}

}  // namespace hdcorvid
