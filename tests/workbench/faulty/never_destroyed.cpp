// Lives in static storage and never lets its count reach 0: its last Release returns 1.
#include <atomic>

#include "faulty_module.h"

namespace {

// One object with static storage answers every MakeSubscriber call, so its count spans all callers
// instead of one creation. The count starts at 1, QueryInterface hands out zel::IObject and no
// other interface, and ProcessMessage accepts each message without reading it.
class Immortal final : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override {
    const uint32_t count = --references_;
    // From a count of 1 the decrement gives 0 and this increment puts 1 back, so no path leads to
    // a delete of static storage.
    if (count == 0) return ++references_;  // "never goes away"
    return count;
  }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid != zel::iid::kObject) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<zel::IObject*>(this);
    return zel::result::kNoError;
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return zel::result::kNoError;
  }

 private:
  std::atomic<uint32_t> references_{1};
};

Immortal immortal;

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return &immortal;
}
