// A subscriber module: built against the SDK headers only (hdcorvid::headers), it never links
// hdcorvid.dll. The plug-in calls it through the IMessageSubscriber table.
#include "example_subscriber.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <new>

#include "hdcorvid/variant_helpers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

class ThresholdSubscriber final : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }

  uint32_t ZEL_CALL Release() override {
    const uint32_t count = --references_;
    if (count == 0) delete this;
    return count;
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid != zel::iid::kObject) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<zel::IObject*>(this);
    return zel::result::kNoError;
  }

  // A Corvid thread. The view lives only during this call.
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    hdcorvid::VariantHolder reading;  // destroys whatever the module stores, at scope exit
    int32_t celsius = 0;
    if (view->GetValue(ZEL_WIDE("Celsius"), reading.Reset()) != zel::result::kNoError ||
        !hdcorvid::variants::ReadInt32(reading.get(), &celsius)) {
      printf("subscriber: message 0x%x/%u has no Int32 field Celsius\n",
             static_cast<unsigned>(key->messageClass), static_cast<unsigned>(key->messageId));
      return zel::result::kNoError;
    }
    printf("subscriber: message 0x%x/%u, Celsius = %d\n", static_cast<unsigned>(key->messageClass),
           static_cast<unsigned>(key->messageId), static_cast<int>(celsius));
    hdcorvid::variants::SetProcessingResult(view, celsius > kExampleAlarmCelsius ? 1 : 0);
    return zel::result::kNoError;
  }

 private:
  ~ThresholdSubscriber() = default;

  std::atomic<uint32_t> references_{1};
};

}  // namespace

extern "C" hdcorvid::IMessageSubscriber* ZEL_CALL ExampleCreateSubscriber() {
  return new (std::nothrow) ThresholdSubscriber();
}
