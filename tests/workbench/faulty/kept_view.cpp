// Keeps the view of its first delivery and reads through it in the next one.
#include "faulty_module.h"

namespace {

class KeepsView final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    if (kept_ != nullptr) {
      zel::Variant value{};
      kept_->GetValue(ZEL_WIDE("count"), &value);  // an Int32 or nothing: owns nothing
    }
    kept_ = view;
    faulty::SetResult(*view, 1);
    return zel::result::kNoError;
  }

 private:
  hdcorvid::IPropertyContainer* kept_ = nullptr;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new KeepsView();
}
