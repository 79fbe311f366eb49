// Does its work, then returns a failure from ProcessMessage, which the module ignores.
#include "faulty_module.h"

namespace {

class ReturnsFailure final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    faulty::SetResult(*view, 1);
    return zel::result::kUnspecifiedError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new ReturnsFailure();
}
