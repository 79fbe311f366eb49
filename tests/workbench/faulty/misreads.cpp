// Reads that can never succeed, each of which the subscriber covers with a default result.
// FAULTY_MISREAD=1: a typo in a field path ("site.nmae" for "site.name") beside a path read as
// an Int32 in one message and a WideString in the other; FAULTY_MISREAD=2: a typo in a
// context-property name ("Sendr" for "Sender").
#include "faulty_module.h"
#include "hdcorvid/variant_helpers.h"

namespace {

using hdcorvid::IPropertyContainer;
using hdcorvid::VariantHolder;
namespace result = zel::result;

constexpr int32_t kDefault = 0;

#if FAULTY_MISREAD == 1
int32_t Read(IPropertyContainer& view) {
  VariantHolder name, level;
  view.GetValue(ZEL_WIDE("level"), level.get());
  if (view.GetValue(ZEL_WIDE("site.nmae"), name.get()) != result::kNoError) return kDefault;
  return 1;
}
#else
int32_t Read(IPropertyContainer& view) {
  void* out = nullptr;
  if (view.GetNamedObject(hdcorvid::kContextPropertiesName, &out) != result::kNoError) {
    return kDefault;
  }
  auto* context = static_cast<IPropertyContainer*>(out);  // borrowed: no Release
  VariantHolder sender(1);
  if (context->GetValue(ZEL_WIDE("Sendr"), sender.get()) != result::kNoError) return kDefault;
  return 1;
}
#endif

class Misreads final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          IPropertyContainer* view) override {
    faulty::SetResult(*view, Read(*view));
    return result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new Misreads();
}
