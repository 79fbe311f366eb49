// QueryInterface breaks the object rules, as FAULTY_QUERY_INTERFACE says:
//   1  an unknown id gives success and the subscriber itself
//   2  id 0 gives itself without taking a reference
#include "faulty_module.h"

namespace {

class BreaksObjectRules final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
#if FAULTY_QUERY_INTERFACE == 1
    (void)iid;
    AddRef();
    *out = static_cast<zel::IObject*>(this);
    return zel::result::kNoError;
#else
    if (iid != zel::iid::kObject) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    *out = static_cast<zel::IObject*>(this);  // no AddRef
    return zel::result::kNoError;
#endif
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new BreaksObjectRules();
}
