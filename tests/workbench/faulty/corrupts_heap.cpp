// Corrupts the process heap from inside ProcessMessage for the messages of odd id: it writes
// 16 bytes beyond a block it allocated, over the header of the block after it, and keeps
// both, so that nothing faults at once; it answers the others. Windows only.
#include <string.h>
#include <windows.h>

#include "faulty_module.h"

namespace {

class CorruptsHeap final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId % 2 == 1) {
      constexpr size_t kSize = 24;
      char* first = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kSize));
      volatile char* second = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, kSize));
      (void)second;
      memset(first, 0x41, kSize + 16);
    }
    faulty::SetResult(*view, static_cast<int32_t>(key->messageId));
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new CorruptsHeap();
}
