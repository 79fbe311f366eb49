// Gives back a reference it never took, once, in the first delivery: its count reaches 0 at
// the plug-in's Release, while the workbench still holds the one it was created with.
#include "faulty_module.h"

namespace {

class ReleasesTooOften final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer*) override {
    if (key->messageId == 1) Release();  // "the call's reference is mine"
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new ReleasesTooOften();
}
