// Releases the message's ICorvidItem, then still asks it for its IO object.
#include "faulty_module.h"

namespace {

class UsesReleasedItem final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    void* out = nullptr;
    // Without an ICorvidItem there is nothing to release or ask, so the delivery ends here with
    // kNoError and the rest never runs.
    if (view->QueryInterface(hdcorvid::iid::kCorvidItem, &out) != zel::result::kNoError) {
      return zel::result::kNoError;
    }
    auto* item = static_cast<hdcorvid::ICorvidItem*>(out);
    // Gives back the reference QueryInterface handed out; the local pointer keeps its old address.
    item->Release();
    zel::IObject* io = nullptr;
    item->GetIo(&io);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new UsesReleasedItem();
}
