// Takes a block of the host's allocator in every ProcessMessage and never frees it.
#include "faulty_module.h"

namespace {

class KeepsBlocks final : public faulty::Subscriber {
 public:
  explicit KeepsBlocks(zel::IAllocator* allocator) : allocator_(allocator) {}

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    allocator_->Allocate(16);  // "a cache"
    return zel::result::kNoError;
  }

 private:
  ~KeepsBlocks() override { allocator_->Release(); }

  zel::IAllocator* const allocator_;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& hostServices) {
  zel::IObject* allocator = nullptr;
  if (hostServices.GetService(zel::iid::kAllocator, 0, &allocator) != zel::result::kNoError) {
    return nullptr;
  }
  return new KeepsBlocks(static_cast<zel::IAllocator*>(allocator));
}
