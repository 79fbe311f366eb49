// Looks the host's tracer up in every ProcessMessage and never releases it.
#include "faulty_module.h"

namespace {

class KeepsTracer final : public faulty::Subscriber {
 public:
  explicit KeepsTracer(zel::IHostServices& services) : services_(services) { services_.AddRef(); }

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    zel::IObject* tracer = nullptr;
    services_.GetService(zel::iid::kTracer, 0, &tracer);  // and never released
    return zel::result::kNoError;
  }

 private:
  ~KeepsTracer() override { services_.Release(); }

  zel::IHostServices& services_;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new KeepsTracer(services);
}
