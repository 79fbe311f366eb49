// What the two Corvid object wrappers share: reference counting, interface lookup,
// creation in storage of the host's allocator and teardown. Derived declares this base a
// friend and holds services_ (HostServiceSet), object_ (OwnedCorvidObject) and
// references_ (ReferenceCount), and a constructor taking the host services.
#pragma once

#include <stdint.h>

#include <new>

#include "module/exception_to_result.h"
#include "module/object_count.h"
#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/memory/heap.h"
#include "zel/runtime_check.h"

namespace hdcorvid {

template <class Derived, class Interface, zel::InterfaceId kOwnIid>
class WrapperObject : public Interface {
 public:
  // Any thread. Returns the new count.
  uint32_t ZEL_CALL AddRef() noexcept override { return self().references_.Increment(); }

  // Any thread. At 0 the wrapper closes its Corvid object and frees itself.
  uint32_t ZEL_CALL Release() noexcept override {
    uint32_t count = self().references_.Decrement();
    if (count == 0) TearDown();
    return count;
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override {
    if (out == nullptr) return zel::result::kInvalidArgument;
    if (iid != zel::iid::kObject && iid != kOwnIid) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return zel::result::kNoError;
  }

  // A new wrapper with one reference and no object. Returns the allocator lookup's result;
  // exceptions are converted (and traced) for services. *out is written only on success.
  static zel::ResultCode Create(zel::IHostServices* services, Derived** out) noexcept {
    ZEL_CHECK(services != nullptr);
    zel::RefPtr<zel::IAllocator> allocator;
    zel::ResultCode result = zel::GetService(services, zel::iid::kAllocator, &allocator);
    if (zel::Failed(result)) return result;
    try {
      *out = ConstructInStorage(allocator.get(), services);
    } catch (...) {
      return ConstructionExceptionToResult(services);
    }
    return result;
  }

 protected:
  WrapperObject() noexcept = default;
  ~WrapperObject() = default;

 private:
  Derived& self() noexcept { return static_cast<Derived&>(*this); }

  // The module count is raised once the storage is had; a throwing constructor restores
  // the count and gives the storage back.
  static Derived* ConstructInStorage(zel::IAllocator* allocator, zel::IHostServices* services) {
    void* storage = zel::AllocateBlock(allocator, sizeof(Derived));
    IncrementModuleObjectCount();
    try {
      return new (storage) Derived(services);
    } catch (...) {
      DecrementModuleObjectCount();
      zel::FreeBlock(allocator, storage);
      throw;
    }
  }

  // The storage goes back to the allocator it came from, held across the destructor.
  void TearDown() noexcept {
    Derived& wrapper = self();
    void* storage = &wrapper;
    auto allocator = zel::RefPtr<zel::IAllocator>::Share(wrapper.services_.allocator.get());
    wrapper.object_.Dispose();
    wrapper.~Derived();
    DecrementModuleObjectCount();
    zel::FreeBlock(allocator.get(), storage);
  }
};

}  // namespace hdcorvid
