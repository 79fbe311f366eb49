// A race: a check and an act on shared state with a call through the view between them. A
// delivery overtaken by another in that window sets the result 2 instead of 1; nothing
// crashes, and the counter's atomics keep it free of data races.
#include <atomic>

#include "faulty_module.h"
#include "hdcorvid/variant_helpers.h"

namespace {

std::atomic<int32_t> deliveries{0};

class Races final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    const int32_t before = deliveries.load();
    hdcorvid::VariantHolder count;
    view->GetValue(ZEL_WIDE("count"), count.get());
    const bool overtaken = deliveries.load() != before;
    deliveries.store(before + 1);
    faulty::SetResult(*view, overtaken ? 2 : 1);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new Races();
}
