#include "bridge/delivery_frame.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace hdcorvid {

// Only a delivery that would wait asks whether it is nested: waiting behind a writer while an
// outer delivery on this thread holds the lock would never end.
void DeliveryFrame::EnterSharedAfterWaiting(const IMessageSubscription& plugin,
                                            zel::ReaderWriterLock& lock) {
  if (OutermostOf(plugin) != nullptr && lock.EnterReadAgain()) return;
  if (lock.TryEnterRead()) lock.WaitToRead();
}

// The frame is no longer found by a walk, so the Release tears the plug-in down at once.
void DeliveryFrame::RunDeferredTeardown() noexcept {
  teardownDeferred_ = false;
  IMessageSubscription* plugin = std::exchange(plugin_, nullptr);
  if (plugin != nullptr) plugin->Release();
}

// The walk ends with the chain, wherever that is: a subscriber may link any number of
// records of its own between two deliveries.
DeliveryFrame* DeliveryFrame::OutermostOf(const IMessageSubscription& plugin) noexcept {
  DeliveryFrame* outermost = nullptr;
  for (zel::seh::ChainWalk walk; walk.current() != nullptr; walk.Next()) {
    if (walk.current()->handler != &OnException) continue;
    auto* frame = reinterpret_cast<DeliveryFrame*>(walk.current());
    if (frame->plugin_ == &plugin) outermost = frame;
  }
  return outermost;
}

// A structured exception from a subscriber skips the delivery's destructors: its unwind pass
// leaves the lock (and runs a deferred teardown) here, then the search goes on.
int ZEL_SEH_HANDLER DeliveryFrame::OnException(void* exception, void* record, void*,
                                               void*) noexcept {
  static_assert(
      std::is_standard_layout<DeliveryFrame>::value && offsetof(DeliveryFrame, record_) == 0,
      "the record's address is the frame's");
  if (zel::seh::Unwinding(exception)) reinterpret_cast<DeliveryFrame*>(record)->Finish();
  return zel::seh::kContinueSearch;
}

}  // namespace hdcorvid
