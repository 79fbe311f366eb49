// Corrupts the process heap from inside ProcessMessage for the messages of odd id: it writes
// over the 8 bytes before a block it allocated, the heap's own header of that block, and
// keeps the block, so that nothing faults at once; it answers the others. Windows only.
#include <string.h>
#include <windows.h>

#include "faulty_module.h"

namespace {

class CorruptsHeap final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    if (key->messageId % 2 == 1) {
      char* block = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, 24));
      memset(block - 8, 0x41, 8);
    }
    faulty::SetResult(*view, static_cast<int32_t>(key->messageId));
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new CorruptsHeap();
}
