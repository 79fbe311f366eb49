// Destroys a ByteArray, then writes into its block through a pointer it kept.
#include "faulty_module.h"
#include "hdcorvid/variant_helpers.h"

namespace {

// For message id 1, reads raw, takes a ByteSpan of its bytes, destroys the variant and then uses
// the span. The span is a separate pointer and length, which Destroy is not given and so cannot
// reset.
class WritesAfterDestroying final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId != 1) return zel::result::kNoError;
    zel::Variant bytes{};
    view->GetValue(ZEL_WIDE("raw"), &bytes);
    hdcorvid::variants::ByteSpan span{};
    hdcorvid::variants::ViewByteArray(&bytes, &span);
    hdcorvid::variants::Destroy(&bytes);
    // Index 1 needs two bytes, so a length of 0 or 1 writes nothing.
    if (span.length > 1) const_cast<uint8_t*>(span.bytes)[1] = 0;  // too late
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new WritesAfterDestroying();
}
