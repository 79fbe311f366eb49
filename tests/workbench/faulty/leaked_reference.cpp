// Takes a reference to itself in every ProcessMessage and never gives it back.
#include "faulty_module.h"

namespace {

class KeepsReferences final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    AddRef();  // "for later"
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsReferences();
}
