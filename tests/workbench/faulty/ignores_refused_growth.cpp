// Traces a line through the host's tracer and ignores the answer of the buffer's growth: when
// the growth is refused it still commits the text it wrote, where the contract drops it (a
// commit with length 0). The lookup and the first reserve are checked.
#include <string.h>

#include "faulty_module.h"

namespace {

class IgnoresRefusedGrowth final : public faulty::Subscriber {
 public:
  explicit IgnoresRefusedGrowth(zel::IHostServices& services) : services_(services) {
    services_.AddRef();
  }

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    zel::IObject* found = nullptr;
    if (services_.GetService(zel::iid::kTracer, 0, &found) != zel::result::kNoError ||
        found == nullptr) {
      return zel::result::kNoError;
    }
    auto* tracer = static_cast<zel::ITracer*>(found);
    char* buffer = nullptr;
    if (tracer->ReserveRecordBuffer(700, &buffer, 16) == 0) {
      memcpy(buffer, "start", 5);
      tracer->ReserveRecordBuffer(1000, &buffer, 64);  // the fault: its answer is ignored
      tracer->CommitRecord(buffer, 5);
    }
    tracer->Release();
    faulty::SetResult(*view, 1);
    return zel::result::kNoError;
  }

 private:
  ~IgnoresRefusedGrowth() override { services_.Release(); }

  zel::IHostServices& services_;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new IgnoresRefusedGrowth(services);
}
