// A simulated subscriber: records the keys that reach it and may act on each view.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "sim/counted.h"

namespace sim {

// The simulated subscriber's own interface id; the module never asks for it.
constexpr zel::InterfaceId kRecordingSubscriberIid = 0x5B5C0001;

class RecordingSubscriber final
    : public Counted<hdcorvid::IMessageSubscriber, kRecordingSubscriberIid> {
 public:
  // Runs during ProcessMessage, on the delivering thread.
  typedef std::function<void(const hdcorvid::MessageKey&, hdcorvid::IPropertyContainer*)> Action;

  RecordingSubscriber() = default;
  explicit RecordingSubscriber(Action action) : action_(std::move(action)) {}

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override;

  // Keys received so far, in order of arrival.
  std::vector<hdcorvid::MessageKey> Received() const;
  size_t ReceivedCount() const;
  // Views received so far; valid only as identities.
  std::vector<const void*> Views() const;

 private:
  Action action_;
  mutable std::mutex mutex_;
  std::vector<hdcorvid::MessageKey> received_;
  std::vector<const void*> views_;
};

}  // namespace sim
