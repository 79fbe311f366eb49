// What the two Corvid object wrappers share on top of the module's counted object: creation
// in storage of the host's allocator found through the host services, and a teardown that
// disposes of the wrapped Corvid object first. Derived declares this base and CountedObject
// friends, holds services_ (HostServiceSet) and object_ (OwnedCorvidObject), and has a
// constructor taking the host services.
#pragma once

#include <utility>

#include "module/boundary.h"
#include "module/counted_object.h"
#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {

template <class Derived, class Interface, zel::InterfaceId kOwnIid>
class WrapperObject : public CountedObject<Derived, Interface, Serves<Interface, kOwnIid>> {
 public:
  using Counted = CountedObject<Derived, Interface, Serves<Interface, kOwnIid>>;

  // A new wrapper with one reference and no object. Returns the allocator lookup's result;
  // exceptions are converted (and traced) for services. *out is written only on success.
  static zel::ResultCode Create(zel::IHostServices* services, Derived** out) noexcept {
    ZEL_CHECK(services != nullptr);
    zel::GuardedRef<zel::IAllocator> allocator(std::in_place);
    zel::ResultCode result = zel::GetService(services, zel::iid::kAllocator, &allocator.held());
    if (zel::Failed(result)) return result;
    return AtBoundary(
        [&] {
          *out = Counted::Construct(allocator.held().get(), services);
          return result;
        },
        ConstructionFailure{services});
  }

 protected:
  WrapperObject() noexcept = default;
  ~WrapperObject() = default;

 private:
  friend Counted;

  // At 0 the wrapper closes its Corvid object and releases the host services; the storage
  // goes back to the allocator it came from, held across the destructor. A structured
  // exception from Corvid or the host on the way completes the teardown on its unwind pass.
  void OnLastRelease() noexcept {
    Derived& wrapper = static_cast<Derived&>(*this);
    zel::GuardedRef<zel::IAllocator> allocator(std::move(wrapper.services_.allocator));
    zel::Guard finish([this, &wrapper, &allocator, destroyed = false]() mutable noexcept {
      // Resumed after Destroy, the storage is gone: nothing of it may be read.
      if (destroyed) return;
      wrapper.object_.Dispose();
      wrapper.services_.Reset();
      destroyed = true;
      this->Destroy(allocator.held().get());
    });
  }
};

}  // namespace hdcorvid
