// Writes one byte past the end of a ByteArray it read, then destroys it.
#include "faulty_module.h"
#include "hdcorvid/variant_helpers.h"

namespace {

class WritesBeyond final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId != 1) return zel::result::kNoError;
    hdcorvid::VariantHolder bytes;
    view->GetValue(ZEL_WIDE("raw"), bytes.Reset());
    hdcorvid::variants::ByteSpan span{};
    if (hdcorvid::variants::ViewByteArray(bytes.get(), &span)) {
      const_cast<uint8_t*>(span.bytes)[span.length] = 0;  // "the terminator"
    }
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new WritesBeyond();
}
