// The Corvid object wrappers: CorvidItemWrapper (ICorvidItem) and CorvidItemEnumWrapper
// (ICorvidItemEnum). Each lives in storage of the host's allocator, holds the host
// services for its lifetime and counts once in ModuleObjectCount.
#pragma once

#include <stdint.h>

#include "bridge/corvid_calls.h"
#include "corvid/corvid.h"
#include "hdcorvid/corvid_item.h"
#include "module/host_services.h"
#include "wrappers/wrapper_object.h"

namespace hdcorvid {

class CorvidItemWrapper;
class CorvidItemEnumWrapper;

// Both creators: a wrapper with one reference and no object in *out, and the allocator
// lookup's result. On failure *out is untouched and the result is the failed lookup's, or
// 0x80000041 when the storage cannot be had; a failure after the lookup is traced at
// level 300 when the host has a tracer.
zel::ResultCode CreateItemWrapper(zel::IHostServices* services, CorvidItemWrapper** out) noexcept;
zel::ResultCode CreateItemEnumWrapper(zel::IHostServices* services,
                                      CorvidItemEnumWrapper** out) noexcept;

// The message view wraps its message's object with CreateItemWrapper, then
// Attach(holder.Detach(), true, related IO object); its caller gets the single reference.
class CorvidItemWrapper final
    : public WrapperObject<CorvidItemWrapper, ICorvidItem, iid::kCorvidItem> {
 public:
  // Ownership: from here the wrapper owns object and disposes of it once (last Release, or
  // another object attached); presetIo stays borrowed. Only before the item is handed out.
  void Attach(corvid::CorvidObject* object, bool enumerable,
              corvid::CorvidObject* presetIo) noexcept;

  ResultCode ZEL_CALL GetEnumerator(ICorvidItemEnum** out) noexcept override;
  ResultCode ZEL_CALL GetIo(zel::IObject** out) noexcept override;
  ResultCode ZEL_CALL Reserved5() noexcept override;
  ResultCode ZEL_CALL Reserved6() noexcept override;

 private:
  using Base = WrapperObject<CorvidItemWrapper, ICorvidItem, iid::kCorvidItem>;
  friend Base;
  friend Base::Counted;

  explicit CorvidItemWrapper(zel::IHostServices* services);
  ~CorvidItemWrapper() = default;

  ResultCode CreateAndWrapIo(zel::IObject** out) noexcept;
  // created: the holder of an IO object just made (which WrapIo then owns), null for the
  // preset one.
  ResultCode WrapIo(corvid::CorvidObject* io, OwnedCorvidObject* created,
                    zel::IObject** out) noexcept;
  void TraceIoCreation(const char* text) noexcept;

  HostServiceSet services_;
  OwnedCorvidObject object_;
  // Set: GetEnumerator is allowed and GetIo never creates an IO object.
  bool enumerable_ = false;
  corvid::CorvidObject* presetIo_ = nullptr;
};

class CorvidItemEnumWrapper final
    : public WrapperObject<CorvidItemEnumWrapper, ICorvidItemEnum, iid::kCorvidItemEnum> {
 public:
  // Ownership: from here the enumerator owns object and disposes of it once.
  void Attach(corvid::CorvidObject* object) noexcept { object_.Reset(object); }

  ResultCode ZEL_CALL Reset() noexcept override;
  ResultCode ZEL_CALL Next(ICorvidItem** out) noexcept override;
  ResultCode ZEL_CALL Reserved5() noexcept override;

 private:
  using Base = WrapperObject<CorvidItemEnumWrapper, ICorvidItemEnum, iid::kCorvidItemEnum>;
  friend Base;
  friend Base::Counted;

  explicit CorvidItemEnumWrapper(zel::IHostServices* services);
  ~CorvidItemEnumWrapper() = default;

  HostServiceSet services_;
  OwnedCorvidObject object_;
};

}  // namespace hdcorvid
