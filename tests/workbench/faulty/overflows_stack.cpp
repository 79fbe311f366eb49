// Recurses without end in every ProcessMessage.
#include "faulty_module.h"

namespace {

// Far deeper than any thread's stack; the frame's array keeps the compiler from turning the
// recursion into a loop.
volatile int deepest = 1 << 30;

int Deeper(int depth) {
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return depth < deepest ? Deeper(depth + 1) + frame[0] : frame[0];
}

class OverflowsStack final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return Deeper(0);
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new OverflowsStack();
}
