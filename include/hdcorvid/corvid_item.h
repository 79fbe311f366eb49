// Corvid objects as zel objects: the item a subscriber obtains from the message view
// (QueryInterface with iid::kCorvidItem), its enumerator, and the host's IO adapter that
// turns a Corvid IO object into a zel one. Self-contained: needs only <stdint.h> and the
// SDK headers beside it.
#pragma once

#include "zel/abi.h"
#include "zel/interfaces.h"

namespace hdcorvid {

using zel::InterfaceId;
using zel::ResultCode;

namespace iid {
constexpr InterfaceId kCorvidItem = 0xCCE97618u;
constexpr InterfaceId kCorvidItemEnum = 0x516C4DF4u;
}  // namespace iid

// The host's IO adapter service (zel::iid::kCorvidIoAdapter), declared with the host's
// interfaces.
using zel::ICorvidIoAdapter;

class ICorvidItemEnum;

// A Corvid object wrapped as a zel object; it owns that Corvid object and disposes of it
// when the last reference goes. Counted: AddRef, Release and QueryInterface (0 and
// iid::kCorvidItem) from any thread; the other operations from one thread at a time.
class ZEL_NOVTABLE ICorvidItem : public zel::IObject {
 public:
  // *out (null on entry) receives a new enumerator with one reference that the caller owns;
  // 0x8000004c when the item cannot be enumerated.
  virtual ResultCode ZEL_CALL GetEnumerator(ICorvidItemEnum** out) = 0;
  // *out (null on entry) receives the host's zel IO object for the wrapped Corvid object,
  // one reference that the caller owns (made by the host's ICorvidIoAdapter, whose result
  // is returned); 0x8000004c when there is none.
  virtual ResultCode ZEL_CALL GetIo(zel::IObject** out) = 0;
  // Returns 0x80000043 "Not implemented".
  virtual ResultCode ZEL_CALL Reserved5() = 0;
  // Returns 0x80000043 "Not implemented".
  virtual ResultCode ZEL_CALL Reserved6() = 0;

 protected:
  ~ICorvidItem() = default;
};

// Walks the items below an ICorvidItem. Counted like ICorvidItem (iid::kCorvidItemEnum);
// the other operations from one thread at a time.
class ZEL_NOVTABLE ICorvidItemEnum : public zel::IObject {
 public:
  // Starts the walk again at the first item.
  virtual ResultCode ZEL_CALL Reset() = 0;
  // *out (null on entry) receives the next item with one reference that the caller owns, or
  // null with the result 1 at the end.
  virtual ResultCode ZEL_CALL Next(ICorvidItem** out) = 0;
  // Returns 0x80000043 "Not implemented".
  virtual ResultCode ZEL_CALL Reserved5() = 0;

 protected:
  ~ICorvidItemEnum() = default;
};

}  // namespace hdcorvid
