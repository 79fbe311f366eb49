// What every counted object of the module shares: the reference count, QueryInterface over
// the interfaces it serves, construction in given storage and destruction back into it.
// The factory lives on the process heap, the plug-in and the wrappers in storage of the
// host's allocator; each decides in OnLastRelease what its teardown does before Destroy.
#pragma once

#include <stdint.h>

#include <new>
#include <utility>

#include "module/object_count.h"
#include "module/reference_count.h"
#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/memory/heap.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {

// One interface an object serves, with its id; the first one listed also answers id 0.
template <class Interface, zel::InterfaceId kIid>
struct Serves {
  using Served = Interface;
  static constexpr zel::InterfaceId kId = kIid;
};

// Derived declares this base a friend and defines OnLastRelease(), called once the count
// reached 0. Base is the interface (or the class built on the interfaces) Derived implements.
template <class Derived, class Base, class First, class... Others>
class CountedObject : public Base {
 public:
  using Base::Base;

  // Any thread. Returns the new count.
  uint32_t ZEL_CALL AddRef() noexcept override { return references_.Increment(); }

  // Any thread. Returns the new count; at 0 the object's teardown begins.
  uint32_t ZEL_CALL Release() noexcept override {
    uint32_t count = references_.Decrement();
    if (count == 0) static_cast<Derived*>(this)->OnLastRelease();
    return count;
  }

  // A counted pointer of a served interface and 0, or null and 0x80000001.
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override {
    if (out == nullptr) return zel::result::kInvalidArgument;
    zel::IObject* chosen = Choose(iid);
    *out = chosen;
    if (chosen == nullptr) return zel::result::kInterfaceNotSupported;
    chosen->AddRef();
    return zel::result::kNoError;
  }

 protected:
  // Derived in storage from allocator (null: the process heap), with the module count raised
  // once the storage is had; a throwing constructor gives both back and the exception goes on.
  template <class... Arguments>
  static Derived* Construct(zel::IAllocator* allocator, Arguments&&... arguments) {
    void* storage = zel::AllocateBlock(allocator, sizeof(Derived));
    IncrementModuleObjectCount();
    zel::Guard giveBack([&, counted = true]() mutable noexcept {
      if (std::exchange(counted, false)) DecrementModuleObjectCount();
      if (storage != nullptr) zel::FreeBlock(allocator, std::exchange(storage, nullptr));
    });
    Derived* made = new (storage) Derived(std::forward<Arguments>(arguments)...);
    giveBack.Dismiss();
    return made;
  }

  // Destroys the object and gives its storage back to allocator, which the caller holds
  // across the destructor when the object held it. The destructor makes no foreign call:
  // what the object holds of the host is given back before, by steps a teardown can resume.
  void Destroy(zel::IAllocator* allocator) noexcept {
    Derived* self = static_cast<Derived*>(this);
    self->~Derived();
    DecrementModuleObjectCount();
    zel::FreeBlock(allocator, self);
  }

  ReferenceCount references_;

 private:
  zel::IObject* Choose(zel::InterfaceId iid) noexcept {
    Derived* self = static_cast<Derived*>(this);
    if (iid == zel::iid::kObject || iid == First::kId) {
      return static_cast<typename First::Served*>(self);
    }
    zel::IObject* chosen = nullptr;
    ((chosen = chosen != nullptr || iid != Others::kId
                   ? chosen
                   : static_cast<typename Others::Served*>(self)),
     ...);
    return chosen;
  }
};

}  // namespace hdcorvid
