// Lets a C++ exception out of ProcessMessage.
#include <stdexcept>

#include "faulty_module.h"

namespace {

class Throws final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    // Control leaves by the throw, so the caller gets no ResultCode, and the method needs no
    // return statement after it.
    throw std::runtime_error("not handled here");
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new Throws();
}
