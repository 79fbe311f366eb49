// Never returns from ProcessMessage.
#include <chrono>
#include <thread>

#include "faulty_module.h"

namespace {

class NeverReturns final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    // The loop has no exit, so no result code is ever produced; sleeping 10 ms a turn keeps the
    // blocked thread from using up a core.
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new NeverReturns();
}
