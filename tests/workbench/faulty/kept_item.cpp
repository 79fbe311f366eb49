// Obtains the message's object as an ICorvidItem and never releases it.
#include "faulty_module.h"

namespace {

class KeepsItem final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    void* item = nullptr;
    view->QueryInterface(hdcorvid::iid::kCorvidItem, &item);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsItem();
}
