// Starts a thread of its own in ProcessMessage that writes through a null pointer, and waits
// for it: the fault is on a thread no guard of the workbench's covers.
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "faulty_module.h"

namespace {

void WriteThroughNull() {
  volatile uintptr_t unmapped = 0x10;  // below the first page, where nothing is mapped
  *reinterpret_cast<volatile int*>(unmapped) = 1;
}

#if defined(_WIN32)
DWORD WINAPI Worker(void*) {
  WriteThroughNull();
  return 0;
}
#else
void* Worker(void*) {
  WriteThroughNull();
  return nullptr;
}
#endif

class FaultsOnItsThread final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, 0, &Worker, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    pthread_create(&thread, nullptr, &Worker, nullptr);
    pthread_join(thread, nullptr);
#endif
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new FaultsOnItsThread();
}
