// Writes into a block of the host's allocator without checking that it got one: clean while
// memory lasts, a crash the first time an allocation fails. The lookup of the allocator is
// checked, so only the allocation's failure is mishandled.
#include <string.h>

#include "faulty_module.h"

namespace {

class IgnoresFailedAllocation final : public faulty::Subscriber {
 public:
  explicit IgnoresFailedAllocation(zel::IHostServices& services) : services_(services) {
    services_.AddRef();
  }

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    zel::IObject* found = nullptr;
    if (services_.GetService(zel::iid::kAllocator, 0, &found) != zel::result::kNoError ||
        found == nullptr) {
      return zel::result::kOutOfMemory;
    }
    auto* allocator = static_cast<zel::IAllocator*>(found);
    char* block = static_cast<char*>(allocator->Allocate(16));
    memset(block, 0x5a, 16);  // the fault: block may be null
    faulty::SetResult(*view, block[3]);
    allocator->Free(block);
    allocator->Release();
    return zel::result::kNoError;
  }

 private:
  ~IgnoresFailedAllocation() override { services_.Release(); }

  zel::IHostServices& services_;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new IgnoresFailedAllocation(services);
}
