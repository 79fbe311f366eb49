// The faulty subscriber modules of the workbench's tests: each is a subscriber module
// (include/hdcorvid/subscriber_module.h) that makes one subscriber, named "faulty", whose
// ProcessMessage commits one fault the workbench must report. Test fixtures, not examples.
#pragma once

#include <atomic>

#include "hdcorvid/subscriber_module.h"
#include "hdcorvid/variant.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace faulty {

// Counted on the heap, as a subscriber should be; a module overrides ProcessMessage.
class Subscriber : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override {
    const uint32_t count = --references_;
    if (count == 0) delete this;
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

 protected:
  virtual ~Subscriber() = default;

 private:
  std::atomic<uint32_t> references_{1};
};

// Defined by each module: its subscriber, with one reference.
hdcorvid::IMessageSubscriber* MakeSubscriber(zel::IHostServices& hostServices);

// Sets the processing result to an Int32.
void SetResult(hdcorvid::IPropertyContainer& view, int32_t number);

}  // namespace faulty
