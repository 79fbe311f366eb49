// Its result depends on a static counter: 1, 0, 1, ... call by call, so two deliveries of the
// same message disagree, and no call crashes.
#include <atomic>

#include "faulty_module.h"

namespace {

std::atomic<int32_t> calls{0};

class CountsCalls final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    faulty::SetResult(*view, ++calls % 2);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new CountsCalls();
}
