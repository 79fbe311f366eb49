// Built for a later version of the contract (FAULTY_MODULE_VERSION 2): refuses this workbench.
#include "faulty_module.h"

namespace {

class Later final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new Later();
}
