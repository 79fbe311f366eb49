// Sets the processing result to an Int64.
#include <string.h>

#include "faulty_module.h"

namespace {

class SetsInt64 final : public faulty::Subscriber {
 public:
  // Takes no notice of the message key, so each message gets the same number, 1.
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    zel::Variant value{};
    value.tag = zel::variant_tag::kInt64;
    const int64_t number = 1;
    // The int64_t type makes this a copy of eight bytes, which is what the kInt64 tag announces.
    memcpy(value.value, &number, sizeof number);
    view->SetValue(hdcorvid::kProcessingResultName, &value);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new SetsInt64();
}
