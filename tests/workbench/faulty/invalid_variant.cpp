// Reads a field into a Variant whose tag is no valid one: the module, destroying the old
// content before it stores the value, raises a runtime-check report.
#include "faulty_module.h"

namespace {

class PassesGarbage final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    zel::Variant value{};
    value.tag = 0x77;  // "left over from before"
    view->GetValue(ZEL_WIDE("count"), &value);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new PassesGarbage();
}
