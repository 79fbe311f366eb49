// After its first delivery a thread of its own subscribes a helper subscriber of the
// module's through the lent plug-in, and nothing ever unsubscribes it. The thread is waited
// for at the next AddRef, which the host makes outside any delivery.
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "faulty_module.h"

namespace {

// Implements the interface directly instead of deriving from faulty::Subscriber, whose Release
// would delete the object at zero; this one has static storage and must not be deleted.
class Helper final : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return 2; }  // static: not counted
  uint32_t ZEL_CALL Release() override { return 1; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId, void** out) override {
    *out = nullptr;
    return zel::result::kInterfaceNotSupported;
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return zel::result::kNoError;
  }
};

Helper helper;
// Set by the constructor and read by the worker, which is started with a null argument and so
// finds the services only here.
zel::IHostServices* lentServices = nullptr;

void SubscribeHelper() {
  zel::IObject* plugin = nullptr;
  if (lentServices->GetService(hdcorvid::iid::kMessageSubscription, 0, &plugin) !=
      zel::result::kNoError) {
    return;
  }
  const hdcorvid::MessageKey key{0x31, 9};
  static_cast<hdcorvid::IMessageSubscription*>(plugin)->Subscribe(&helper, 1, &key);
  // Ends the reference from the lookup; the subscription just made is not undone by it.
  plugin->Release();
}

#if defined(_WIN32)
DWORD WINAPI Worker(void*) {
  SubscribeHelper();
  return 0;
}
#else
void* Worker(void*) {
  SubscribeHelper();
  return nullptr;
}
#endif

class LeavesSubscription final : public faulty::Subscriber {
 public:
  explicit LeavesSubscription(zel::IHostServices& services) {
    services.AddRef();
    lentServices = &services;
  }

  // Before the first delivery started_ is false and this only counts. The first call after it
  // blocks until the worker has ended, and later calls only count again, because a thread may be
  // joined, or its handle closed, just once.
  uint32_t ZEL_CALL AddRef() override {
    if (started_ && !joined_) {
      joined_ = true;
#if defined(_WIN32)
      WaitForSingleObject(thread_, INFINITE);
      CloseHandle(thread_);
#else
      pthread_join(thread_, nullptr);
#endif
    }
    return faulty::Subscriber::AddRef();
  }

  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    // One worker per subscriber: the second and later deliveries return success at once.
    if (started_) return zel::result::kNoError;
    started_ = true;
#if defined(_WIN32)
    thread_ = CreateThread(nullptr, 0, &Worker, nullptr, 0, nullptr);
#else
    pthread_create(&thread_, nullptr, &Worker, nullptr);
#endif
    // Returns without waiting, so the worker may still be subscribing when the delivery ends;
    // AddRef does the waiting.
    return zel::result::kNoError;
  }

 private:
  ~LeavesSubscription() override {
    // Pairs with the AddRef in the constructor.
    lentServices->Release();
  }

  // thread_ is waiting to be joined exactly while started_ is true and joined_ is false.
  bool started_ = false, joined_ = false;
#if defined(_WIN32)
  HANDLE thread_ = nullptr;
#else
  pthread_t thread_{};
#endif
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices& services) {
  return new LeavesSubscription(services);
}
