// Raises out of ProcessMessage. On Windows a structured exception: RaiseException for the
// first message id, an access violation for any other; elsewhere SIGSEGV.
#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include "faulty_module.h"

namespace {

class Raises final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer*) override {
#if defined(_WIN32)
    if (key->messageId == 1) RaiseException(0xE0424242u, 0, 0, nullptr);
    volatile uintptr_t unmapped = 0x10;  // below the first page, where nothing is mapped
    *reinterpret_cast<volatile int*>(unmapped) = 1;
#else
    (void)key;
    raise(SIGSEGV);
#endif
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new Raises();
}
