// Keeps the key pointer of its first delivery and reads it in the next one.
#include "faulty_module.h"

namespace {

class KeepsKey final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (first_ == nullptr) {
      first_ = key;  // "the key that started it all"
      return zel::result::kNoError;
    }
    faulty::SetResult(*view, static_cast<int32_t>(first_->messageId));
    return zel::result::kNoError;
  }

 private:
  const hdcorvid::MessageKey* first_ = nullptr;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsKey();
}
