#include "bridge/dispatch.h"

#include "access/message_view.h"
#include "bridge/corvid_calls.h"
#include "bridge/delivery_frame.h"
#include "bridge/hdcorvid_plugin.h"
#include "module/boundary.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid {

int32_t ZEL_CALL ReceiveProcedure(corvid::CorvidObject* receiver, uint32_t messageClass,
                                  uint32_t messageId, uint32_t, corvid::CorvidObject* messageObject,
                                  uint32_t, const void* messageData, uint32_t dataSize) noexcept {
  auto* plugin = static_cast<HdCorvidPlugin*>(static_cast<IMessageSubscription*>(
      corvid_calls::ReadPointerProperty(receiver, corvid::kReceiverContextProperty)));
  if (plugin == nullptr) return zel::result::kUnexpected;
  const void* serialized = dataSize == corvid::kSerializedDataSize ? messageData : nullptr;
  return AtBoundary(
      [&] {
        return Dispatch(*plugin, MessageKey{messageClass, messageId}, messageObject, serialized);
      },
      MappedResult{});
}

int32_t Dispatch(HdCorvidPlugin& plugin, const MessageKey& key, corvid::CorvidObject* messageObject,
                 const void* messageData) {
  DeliveryFrame delivery(plugin, plugin.lock());
  const RoutingTable::Subscribers* subscribers = plugin.routing().Find(key);
  if (subscribers == nullptr) return zel::result::kNoError;
  MessageView view(plugin.hostServices(), messageObject, plugin.root(), messageData);
  // Plain pointers: the entries' references keep the subscribers alive while the lock is held,
  // and a teardown waits for the frame.
  for (IMessageSubscriber* subscriber : *subscribers) subscriber->ProcessMessage(&key, &view);
  return view.processing_result();
}

}  // namespace hdcorvid
