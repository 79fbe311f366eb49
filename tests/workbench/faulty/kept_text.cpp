// Reads a WideString and never destroys it (its block is on the process heap, where nothing
// counts it).
#include "faulty_module.h"

namespace {

class KeepsText final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId != 1) return zel::result::kNoError;
    zel::Variant text{};
    view->GetValue(ZEL_WIDE("label"), &text);  // and forgotten
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsText();
}
