// Releases in its first ProcessMessage a lent object it took no reference to; FAULTY_RELEASE
// says which: 1 the host services it was created with, 2 the view of the delivery, 3 the
// host's tracer, released twice after one GetService.
#include "faulty_module.h"

namespace {

class OverReleases final : public faulty::Subscriber {
 public:
  explicit OverReleases(zel::IHostServices& services) : services_(services) {}

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    if (done_) return zel::result::kNoError;
    done_ = true;
#if FAULTY_RELEASE == 1
    (void)view;
    services_.Release();
#elif FAULTY_RELEASE == 2
    (void)services_;
    view->Release();
#elif FAULTY_RELEASE == 3
    (void)view;
    zel::IObject* tracer = nullptr;
    if (zel::Succeeded(services_.GetService(zel::iid::kTracer, 0, &tracer))) {
      tracer->Release();
      tracer->Release();
    }
#else
#error FAULTY_RELEASE names no object
#endif
    return zel::result::kNoError;
  }

 private:
  zel::IHostServices& services_;
  bool done_ = false;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new OverReleases(services);
}
