// Ends its process, or its own thread, from inside ProcessMessage for the messages of odd id,
// in the way FAULTY_END names; it answers the others, so that the deliveries around a fault
// show whether they ran. Built with symbols (-g -gdwarf-4, or a PDB): the frames name this file.
//   1 abort()          2 ExitProcess(0) (exit(0) on Linux)
//   3 ExitThread(0) (pthread_exit on Linux)   4 a fail-fast (int 0x29, Windows only)
//   5 never returns (a loop that does no call)   6 TerminateThread of its own thread (Windows)
#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <stdlib.h>
#endif

#include "faulty_module.h"

#if defined(_WIN32) && !defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace {

#if FAULTY_END == 1 && defined(_MSC_VER)
// No C runtime in the MSVC-mode build: the fail-fast MSVC's abort() makes.
[[noreturn]] void Abort() {
  asm volatile("int $0x29" : : "c"(7));
  __builtin_unreachable();
}
#elif FAULTY_END == 1
[[noreturn]] void Abort() {
  abort();
}
#endif

// Kept out of line: the frames show it above ProcessMessage.
[[gnu::noinline]] void EndHere() {
#if FAULTY_END == 1
  Abort();
#elif FAULTY_END == 2 && defined(_WIN32)
  ExitProcess(0);
#elif FAULTY_END == 2
  exit(0);
#elif FAULTY_END == 3 && defined(_WIN32)
  ExitThread(0);
#elif FAULTY_END == 3
  pthread_exit(nullptr);
#elif FAULTY_END == 4
  asm volatile("int $0x29" : : "c"(2));
#elif FAULTY_END == 6
  TerminateThread(GetCurrentThread(), 0);
#elif FAULTY_END == 5
  for (volatile unsigned turns = 0;; turns = turns + 1) {
  }
#endif
}

class EndsProcess final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId % 2 == 1) EndHere();
    faulty::SetResult(*view, static_cast<int32_t>(key->messageId));
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new EndsProcess();
}
