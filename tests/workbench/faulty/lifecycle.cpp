// Breaks the module's lifecycle in ProcessMessage; FAULTY_LIFECYCLE says how: 1 starts a
// thread that never ends, 2 pins the module in the process (a reference to itself never given
// back), 3 opens 8 handles (on Linux file descriptors) it never closes, 4 allocates 1000 bytes
// from the process heap and never frees them (Windows).
#include "faulty_module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace {

#if FAULTY_LIFECYCLE == 1
#if defined(_WIN32)
DWORD WINAPI Forever(LPVOID) {
  for (;;) Sleep(1000);
}
void StartThread() {
  CloseHandle(CreateThread(nullptr, 0, &Forever, nullptr, 0, nullptr));
}
#else
void* Forever(void*) {
  for (;;) sleep(1);
}
void StartThread() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, &Forever, nullptr) == 0) pthread_detach(thread);
}
#endif
#endif

void BreakLifecycle() {
#if FAULTY_LIFECYCLE == 1
  StartThread();
#elif FAULTY_LIFECYCLE == 2
#if defined(_WIN32)
  HMODULE self = nullptr;
  GetModuleHandleExW(0x1 | 0x4,  // GET_MODULE_HANDLE_EX_FLAG_PIN | _FROM_ADDRESS
                     reinterpret_cast<LPCWSTR>(&BreakLifecycle), &self);
#else
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&BreakLifecycle), &info) != 0) {
    dlopen(info.dli_fname, RTLD_NOW);
  }
#endif
#elif FAULTY_LIFECYCLE == 3
  for (int i = 0; i < 8; ++i) {
#if defined(_WIN32)
    CreateEventW(nullptr, TRUE, FALSE, nullptr);
#else
    open("/dev/null", O_RDONLY);
#endif
  }
#elif FAULTY_LIFECYCLE == 4 && defined(_WIN32)
  HeapAlloc(GetProcessHeap(), 0, 1000);
#else
#error FAULTY_LIFECYCLE names no fault of this system
#endif
}

// Once per load of the module.
bool broken = false;

class BreaksLifecycle final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
    if (!broken) BreakLifecycle();
    broken = true;
    faulty::SetResult(*view, 1);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  broken = false;
  return new BreaksLifecycle();
}
