// Opens the IO object of the message's item and never releases it.
#include "faulty_module.h"

namespace {

class KeepsIo final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    // Messages of any id but 2 succeed here with the view untouched.
    if (key->messageId != 2) return zel::result::kNoError;
    void* out = nullptr;
    // A view that offers no ICorvidItem also ends the delivery with success, before anything has
    // been obtained.
    if (view->QueryInterface(hdcorvid::iid::kCorvidItem, &out) != zel::result::kNoError) {
      return zel::result::kNoError;
    }
    auto* item = static_cast<hdcorvid::ICorvidItem*>(out);
    zel::IObject* io = nullptr;
    item->GetIo(&io);  // kept
    // Gives back the reference QueryInterface handed out; the item isn't used after this.
    item->Release();
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsIo();
}
