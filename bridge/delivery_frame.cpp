#include "bridge/delivery_frame.h"

#include <cstddef>
#include <type_traits>

namespace hdcorvid {

DeliveryFrame::DeliveryFrame(IMessageSubscription& plugin, zel::ReaderWriterLock& lock)
    : plugin_(&plugin), lock_(&lock) {
  EnterShared(plugin, lock);
  Mark();
}

DeliveryFrame::~DeliveryFrame() {
  Unmark();
  Finish();
}

// Only a delivery that would wait asks whether it is nested: waiting behind a writer while an
// outer delivery on this thread holds the lock would never end.
void DeliveryFrame::EnterShared(const IMessageSubscription& plugin, zel::ReaderWriterLock& lock) {
  if (lock.TryEnterReadAtOnce()) return;
  if (OutermostOf(plugin) != nullptr && lock.EnterReadAgain()) return;
  if (lock.TryEnterRead()) lock.WaitToRead();
}

void DeliveryFrame::Finish() noexcept {
  IMessageSubscription* plugin = plugin_;
  zel::ReaderWriterLock* lock = lock_;
  // Taken out first: a frame finishes once, and a walk no longer finds it.
  plugin_ = nullptr;
  lock_ = nullptr;
  if (lock != nullptr) lock->LeaveLock();
  if (teardownDeferred_ && plugin != nullptr) plugin->Release();
}

#if defined(_WIN32) && defined(__i386__)

constexpr int kMostRecordsWalked = 4096;

void DeliveryFrame::Mark() noexcept {
  record_.handler = &OnException;
  seh::Link(record_);
}

void DeliveryFrame::Unmark() noexcept {
  seh::Unlink(record_);
}

DeliveryFrame* DeliveryFrame::OutermostOf(const IMessageSubscription& plugin) noexcept {
  DeliveryFrame* outermost = nullptr;
  // Bounded, so that a chain damaged into a cycle cannot hold the caller.
  int steps = kMostRecordsWalked;
  for (seh::RegistrationRecord* record = seh::OnStackOrNull(seh::ChainHead());
       record != nullptr && steps-- > 0; record = seh::OnStackOrNull(record->previous)) {
    if (record->handler != &OnException) continue;
    auto* frame = reinterpret_cast<DeliveryFrame*>(record);
    if (frame->plugin_ == &plugin) outermost = frame;
  }
  return outermost;
}

// A structured exception from a subscriber skips the delivery's destructors: its unwind pass
// leaves the lock (and runs a deferred teardown) here, then the search goes on.
int __cdecl DeliveryFrame::OnException(void* exception, void* record, void*, void*) noexcept {
  static_assert(
      std::is_standard_layout<DeliveryFrame>::value && offsetof(DeliveryFrame, record_) == 0,
      "the record's address is the frame's");
  if (seh::Unwinding(exception)) reinterpret_cast<DeliveryFrame*>(record)->Finish();
  return seh::kContinueSearch;
}

#else

namespace {
// The innermost delivery frame of this thread.
// Initial-exec: a delivery marks its thread without a call into the dynamic loader.
__attribute__((tls_model("initial-exec"))) thread_local DeliveryFrame* innermostFrame = nullptr;
}  // namespace

void DeliveryFrame::Mark() noexcept {
  outer_ = innermostFrame;
  innermostFrame = this;
}

void DeliveryFrame::Unmark() noexcept {
  innermostFrame = outer_;
}

DeliveryFrame* DeliveryFrame::OutermostOf(const IMessageSubscription& plugin) noexcept {
  DeliveryFrame* outermost = nullptr;
  for (DeliveryFrame* frame = innermostFrame; frame != nullptr; frame = frame->outer_) {
    if (frame->plugin_ == &plugin) outermost = frame;
  }
  return outermost;
}

#endif

}  // namespace hdcorvid
