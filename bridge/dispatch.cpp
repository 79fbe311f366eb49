#include "bridge/dispatch.h"

#include "bridge/corvid_calls.h"
#include "bridge/plugin.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid {

int32_t ZEL_CALL ReceiveProcedure(corvid::CorvidObject* receiver, uint32_t, uint32_t, uint32_t,
                                  corvid::CorvidObject*, uint32_t, const void*, uint32_t) noexcept {
  auto* plugin = static_cast<HdCorvidPlugin*>(static_cast<IMessageSubscription*>(
      corvid_calls::ReadPointerProperty(receiver, corvid::kReceiverContextProperty)));
  if (plugin == nullptr) return zel::result::kUnexpected;
  // Nothing can be subscribed yet, so no message has a subscriber to reach.
  return zel::result::kNoError;
}

}  // namespace hdcorvid
