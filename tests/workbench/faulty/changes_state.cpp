// Changes one piece of the process's or the delivering thread's state in ProcessMessage and
// leaves it so; FAULTY_STATE says which: 1 the x87 control word, 2 MXCSR, 3 the thread's
// priority, 4 the unhandled-exception filter (on Linux a crash signal's handler), 5 the current
// directory, 6 the process's error mode, 7 COM initialised on the thread, 8 the C runtime's
// locale, 9 the thread's locale. With FAULTY_AT_CREATION the change is made in
// hdcorvidCreateSubscriber instead.
#include "faulty_module.h"

#if defined(_WIN32)
#include <windows.h>
#if FAULTY_STATE == 7
#include <objbase.h>
#endif
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if FAULTY_STATE == 8 || (FAULTY_STATE == 9 && !defined(_WIN32))
#include <locale.h>
#endif

namespace {

#if FAULTY_STATE == 4
#if defined(_WIN32)
LONG WINAPI OwnFilter(EXCEPTION_POINTERS*) {
  return 0;  // EXCEPTION_CONTINUE_SEARCH
}
#else
void OwnHandler(int) {}
#endif
#endif

void ChangeState() {
#if FAULTY_STATE == 1
  unsigned short word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  word = static_cast<unsigned short>(word & ~0x0300u);  // 24-bit precision
  __asm__ volatile("fldcw %0" : : "m"(word));
#elif FAULTY_STATE == 2
  unsigned int word = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  word |= 0x8040u;  // flush to zero, denormals are zero
  __asm__ volatile("ldmxcsr %0" : : "m"(word));
#elif FAULTY_STATE == 3
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), 2);  // THREAD_PRIORITY_HIGHEST
#else
  const id_t thread = static_cast<id_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, thread, getpriority(PRIO_PROCESS, thread) + 1);
#endif
#elif FAULTY_STATE == 4
#if defined(_WIN32)
  SetUnhandledExceptionFilter(&OwnFilter);
#else
  signal(SIGFPE, &OwnHandler);
#endif
#elif FAULTY_STATE == 5
#if defined(_WIN32)
  SetCurrentDirectoryW(L"C:\\");
#else
  chdir("/");
#endif
#elif FAULTY_STATE == 6
  SetErrorMode(GetErrorMode() ^ 0x8000u);  // SEM_NOOPENFILEERRORBOX
#elif FAULTY_STATE == 7
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#elif FAULTY_STATE == 8
  if (setlocale(LC_NUMERIC, "C.UTF-8") == nullptr) setlocale(LC_NUMERIC, "");
#elif FAULTY_STATE == 9
#if defined(_WIN32)
  SetThreadLocale(0x0407);  // German (Germany)
#else
  static locale_t own = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  uselocale(own);
#endif
#else
#error FAULTY_STATE names no state
#endif
}

class ChangesState final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer* view) override {
#if !defined(FAULTY_AT_CREATION)
    ChangeState();
#endif
    faulty::SetResult(*view, 1);
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
#if defined(FAULTY_AT_CREATION)
  ChangeState();
#endif
  return new ChangesState();
}
