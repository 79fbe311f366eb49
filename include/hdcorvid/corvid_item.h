/// @file
/// Corvid objects as zel objects: the item a subscriber obtains from the message view
/// (QueryInterface with iid::kCorvidItem), its enumerator, and the host's IO adapter that
/// turns a Corvid IO object into a zel one. Self-contained: needs only <stdint.h> and the
/// SDK headers beside it.
#pragma once

#include "zel/abi.h"
#include "zel/interfaces.h"

namespace hdcorvid {

using zel::InterfaceId;
using zel::ResultCode;

namespace iid {
constexpr InterfaceId kCorvidItem = 0xCCE97618u;      ///< ICorvidItem
constexpr InterfaceId kCorvidItemEnum = 0x516C4DF4u;  ///< ICorvidItemEnum
}  // namespace iid

/// The host's IO adapter service (zel::iid::kCorvidIoAdapter), declared with the host's
/// interfaces.
using zel::ICorvidIoAdapter;

class ICorvidItemEnum;

/// A Corvid object wrapped as a zel object; it owns that Corvid object and disposes of it
/// when the last reference goes. Counted: AddRef, Release and QueryInterface (0 and
/// iid::kCorvidItem) [any thread]; the other operations [one thread at a time], also after
/// the delivery that made the item. Its storage comes from the host's IAllocator and it
/// keeps a reference to the host services until it goes.
class ZEL_NOVTABLE ICorvidItem : public zel::IObject {
 public:
  /// [one thread at a time] [caller owns the result] *out (null on entry) receives a new
  /// enumerator with one reference that the caller owns: kNoError (0x00000000). An item that
  /// cannot be enumerated: kNotFound (0x8000004C); a null out, or Corvid refusing the child:
  /// kUnspecifiedError (0x8000004B); the allocator refusing the enumerator's storage:
  /// kOutOfMemory (0x80000041).
  virtual ResultCode ZEL_CALL GetEnumerator(ICorvidItemEnum** out) = 0;
  /// [one thread at a time] [caller owns the result] [runtime-check report] *out (null on
  /// entry) receives the host's zel IO object for the wrapped Corvid object, one reference that the
  /// caller owns, made by the host's ICorvidIoAdapter, whose result is returned. Traces
  /// "HdCorvidPlugin::GetIo IOCreate begin" and "... end" at level 700 around a Corvid IOCreate. No
  /// IO object: kNotFound (0x8000004C); a null out or Corvid refusing IOCreate: kUnspecifiedError
  /// (0x8000004B); the host lacking ICorvidIoAdapter: that lookup's failure; a lookup that succeeds
  /// with a null adapter: kUnexpected (0x80000040) with a runtime-check report. A new IO object
  /// that could not be wrapped is disposed of.
  virtual ResultCode ZEL_CALL GetIo(zel::IObject** out) = 0;
  /// [one thread at a time] Returns kNotImplemented (0x80000043).
  virtual ResultCode ZEL_CALL Reserved5() = 0;
  /// [one thread at a time] Returns kNotImplemented (0x80000043).
  virtual ResultCode ZEL_CALL Reserved6() = 0;

 protected:
  ~ICorvidItem() = default;
};

/// Walks the items below an ICorvidItem. Counted like ICorvidItem (iid::kCorvidItemEnum);
/// the other operations [one thread at a time].
class ZEL_NOVTABLE ICorvidItemEnum : public zel::IObject {
 public:
  /// [one thread at a time] Starts the walk again at the first item: kNoError (0x00000000),
  /// or kUnspecifiedError (0x8000004B) when Corvid refuses.
  virtual ResultCode ZEL_CALL Reset() = 0;
  /// [one thread at a time] [caller owns the result] *out (null on entry) receives the next
  /// item with one reference that the caller owns: kNoError (0x00000000); at the end null
  /// with kFalse (0x00000001). A null out, or Corvid refusing the child or its preparation:
  /// kUnspecifiedError (0x8000004B); the allocator refusing the item's storage: kOutOfMemory
  /// (0x80000041).
  virtual ResultCode ZEL_CALL Next(ICorvidItem** out) = 0;
  /// [one thread at a time] Returns kNotImplemented (0x80000043).
  virtual ResultCode ZEL_CALL Reserved5() = 0;

 protected:
  ~ICorvidItemEnum() = default;
};

}  // namespace hdcorvid
