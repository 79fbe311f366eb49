// Subscribes a further key through the lent plug-in from inside ProcessMessage.
#include "faulty_module.h"

namespace {

// For message id 1, asks the host services for the message subscription, subscribes this same
// object to id 9 of the same class, then gives the interface back. Every other id, 9 included,
// returns at once, so a delivery under the new key subscribes nothing further. The reference to
// the services is held from constructor to destructor.
class SubscribesInDelivery final : public faulty::Subscriber {
 public:
  explicit SubscribesInDelivery(zel::IHostServices& services) : services_(services) {
    services_.AddRef();
  }

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer*) override {
    if (key->messageId != 1) return zel::result::kNoError;
    zel::IObject* plugin = nullptr;
    if (services_.GetService(hdcorvid::iid::kMessageSubscription, 0, &plugin) !=
        zel::result::kNoError) {
      return zel::result::kNoError;
    }
    const hdcorvid::MessageKey more{key->messageClass, 9};
    static_cast<hdcorvid::IMessageSubscription*>(plugin)->Subscribe(this, 1, &more);
    plugin->Release();
    return zel::result::kNoError;
  }

 private:
  ~SubscribesInDelivery() override { services_.Release(); }

  zel::IHostServices& services_;
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new SubscribesInDelivery(services);
}
