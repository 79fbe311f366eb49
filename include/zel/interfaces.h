/// @file
/// The host's zel interfaces: counted objects, host services, allocator and tracer, class
/// factory, Corvid root provider and IO adapter. Self-contained: needs only <stdint.h> and
/// the SDK headers beside it.
///
/// Interfaces hold no data and have no virtual destructor; the order of the operations in
/// each table is part of the binary interface, and no name is overloaded. The module calls
/// the host's services from the host thread that called it or from the Corvid thread that is
/// delivering, possibly several at once: they must be thread-safe and must not let a C++
/// exception or a structured exception out.
#pragma once

#include "zel/abi.h"

namespace corvid {
struct CorvidObject;
}

namespace zel {

/// The interface ids of the host's interfaces.
namespace iid {
constexpr InterfaceId kObject = 0;                        ///< an object's main interface
constexpr InterfaceId kObjectFactory = 0x80077A33u;       ///< IObjectFactory
constexpr InterfaceId kAllocator = 0x9CCA5603u;           ///< IAllocator, a host service
constexpr InterfaceId kTracer = 0x6EF3329Bu;              ///< ITracer, a host service
constexpr InterfaceId kCorvidRootProvider = 0xEF9425BBu;  ///< ICorvidRootProvider, a host service
constexpr InterfaceId kCorvidIoAdapter = 0xDF241B2Fu;     ///< ICorvidIoAdapter, a host service
}  // namespace iid

/// The first three operations of every interface. The module's counted objects (factory,
/// plug-in, wrappers) implement them as below; the message view and its context properties
/// are not counted (hdcorvid::IPropertyContainer).
class ZEL_NOVTABLE IObject {
 public:
  /// [any thread] Adds a reference; returns the new reference count.
  virtual uint32_t ZEL_CALL AddRef() = 0;
  /// [any thread] [runtime-check report] Gives back a reference; returns the new count: at 0
  /// the object is gone. A Release of a module object beyond its last reference raises a
  /// runtime-check report.
  virtual uint32_t ZEL_CALL Release() = 0;
  /// [any thread] [caller owns the result] *out is null on entry. kNoError (0x00000000) with
  /// a counted reference to interface iid in *out, or kInterfaceNotSupported (0x80000001)
  /// with *out null for an id the object does not serve (the uncounted objects answer as
  /// their interface says).
  virtual ResultCode ZEL_CALL QueryInterface(InterfaceId iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

/// The host's services, looked up by interface id. The module keeps the one given to
/// CreateInstance for the plug-in's lifetime and for each of its items'.
class ZEL_NOVTABLE IHostServices : public IObject {
 public:
  /// [calling thread] [caller owns the result] reserved is 0. On success *out holds a
  /// counted reference to the service, never null; a service the host lacks is a failure
  /// result (the module passes it on, for example kInterfaceNotSupported (0x80000001)).
  virtual ResultCode ZEL_CALL GetService(InterfaceId iid, uint32_t reserved, IObject** out) = 0;

 protected:
  ~IHostServices() = default;
};

/// The host's memory: the plug-in's and every item's storage.
class ZEL_NOVTABLE IAllocator : public IObject {
 public:
  /// [calling thread] [caller owns the result] Returns a block of at least size bytes,
  /// aligned for any scalar, or null when out of memory; the module owns it until Free.
  virtual void* ZEL_CALL Allocate(uint32_t size) = 0;
  /// [never called] The host's own.
  virtual void* ZEL_CALL Reallocate(void* block, uint32_t size) = 0;
  /// [calling thread] Gives back a block that this allocator's Allocate returned.
  virtual void ZEL_CALL Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

/// The host's trace service: one narrow line per record, at a level (300: a failed creation,
/// 700: the GetIo steps). The buffer is the tracer's in every outcome; the module never frees
/// it. For each record the module calls ReserveRecordBuffer(level, null buffer, 512):
/// - refused (not 0): the module forgets whatever *buffer holds and commits nothing;
/// - granted (0): it writes the line, growing the buffer with ReserveRecordBuffer(1000, buffer,
///   larger size) when needed, and calls CommitRecord exactly once, which hands the buffer
///   back;
/// - a growth refused: the text so far is dropped and the module commits what *buffer then
///   holds with length 0, unless the tracer set *buffer to null (then nothing is committed
///   and the tracer has taken its buffer back itself).
class ZEL_NOVTABLE ITracer : public IObject {
 public:
  /// [calling thread] [borrowed result] Returns 0 when *buffer holds a buffer of at least
  /// size bytes for a record at level (earlier bytes preserved when *buffer was not null),
  /// anything else when it refuses; the buffer is the tracer's, lent to the module until
  /// CommitRecord.
  virtual uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) = 0;
  /// [calling thread] [lent arguments] Publishes the record: length bytes of narrow text in
  /// buffer, not NUL-terminated; the module does not touch buffer afterwards.
  virtual void ZEL_CALL CommitRecord(char* buffer, uint32_t length) = 0;

 protected:
  ~ITracer() = default;
};

/// The module's class factory (zelGetObjectFactory); counted, on the ordinary heap.
class ZEL_NOVTABLE IObjectFactory : public IObject {
 public:
  /// [any thread] [caller owns the result] [keeps a reference] [runtime-check report]
  /// Creates one plug-in; *out (null on entry) receives its interface iid with one reference
  /// that the caller owns, or null with a failure result. The plug-in keeps a reference to
  /// hostServices for its lifetime. Results: kNoError (0x00000000);
  /// kInvalidArgument (0x80000046) for a null out; kInvalidArgument (0x80000046) with a
  /// runtime-check report for null hostServices; what the failed lookup of IAllocator or
  /// ITracer gave, untraced (a lookup that succeeds with a null service: kUnexpected
  /// (0x80000040) with a runtime-check report); kUnspecifiedError (0x8000004B), traced at level
  /// 300, when ICorvidRootProvider is missing, GetRoot fails or Corvid refuses a step of the
  /// receiver's creation (hdcorvid/plugin.h lists what is asked of the host);
  /// kOutOfMemory (0x80000041), traced, when the allocator refuses the plug-in's storage;
  /// kInterfaceNotSupported (0x80000001) for an iid the plug-in does not serve.
  virtual ResultCode ZEL_CALL CreateInstance(IHostServices* hostServices, InterfaceId iid,
                                             void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

/// The host's service that hands over the Corvid root.
class ZEL_NOVTABLE ICorvidRootProvider : public IObject {
 public:
  /// [creating thread] [borrowed result] Called once while the plug-in is created. Writes
  /// the Corvid root to *out: borrowed, it must stay valid until the plug-in is gone. A
  /// failure, or a null root, fails the creation with kUnspecifiedError (0x8000004B).
  virtual ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) = 0;

 protected:
  ~ICorvidRootProvider() = default;
};

/// The host's service that turns a Corvid IO object into a zel IO object
/// (hdcorvid::ICorvidItem::GetIo). Optional: looked up at each GetIo.
class ZEL_NOVTABLE ICorvidIoAdapter : public IObject {
 public:
  /// [never called] The host's own.
  virtual ResultCode ZEL_CALL ReservedOperation() = 0;
  /// [calling thread] [caller owns the result] On the thread calling ICorvidItem::GetIo.
  /// Wraps a Corvid IO object as a zel IO object in *out (one reference, the module's
  /// caller's). selector is 10. preset true: the IO object related to the message's object,
  /// which stays Corvid's; false: one just created, which the zel object takes over on
  /// success and the module disposes of on failure. Its result is GetIo's.
  virtual ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                     IObject** out) = 0;

 protected:
  ~ICorvidIoAdapter() = default;
};

}  // namespace zel
