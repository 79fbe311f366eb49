// Destroys a ByteArray twice: once with the SDK's helper, then by hand from a copy it kept.
#include <string.h>

#include "faulty_module.h"
#include "hdcorvid/variant_helpers.h"

namespace {

class DestroysTwice final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId != 1) return zel::result::kNoError;
    zel::Variant bytes{};
    view->GetValue(ZEL_WIDE("raw"), &bytes);
    zel::Variant copy;
    memcpy(&copy, &bytes, sizeof copy);  // "a backup"
    hdcorvid::variants::Destroy(&bytes);
    hdcorvid::variants::Destroy(&copy);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new DestroysTwice();
}
