/*
 * Records the key and view of each message delivered, then runs the optional action. The records
 * are guarded by a mutex and handed out as copies, so a test can read them while messages still
 * arrive.
 */
#include "sim/subscriber.h"

namespace sim {

zel::ResultCode ZEL_CALL RecordingSubscriber::ProcessMessage(const hdcorvid::MessageKey* key,
                                                             hdcorvid::IPropertyContainer* view) {
  if (key == nullptr) {
    RecordError("ProcessMessage with a null key");
    return zel::result::kInvalidArgument;
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    received_.push_back(*key);
    views_.push_back(view);
  }
  // Runs after the mutex is released, so an action may call Received without deadlock and finds
  // its own key there.
  if (action_) action_(*key, view);
  return zel::result::kNoError;
}

std::vector<hdcorvid::MessageKey> RecordingSubscriber::Received() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_;
}

size_t RecordingSubscriber::ReceivedCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return received_.size();
}

std::vector<const void*> RecordingSubscriber::Views() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return views_;
}

}  // namespace sim
