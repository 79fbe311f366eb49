// The host's zel interfaces: counted objects, host services, allocator and tracer,
// class factory, Corvid root provider and IO adapter. Self-contained: needs only
// <stdint.h> and the SDK headers beside it.
//
// Interfaces hold no data and have no virtual destructor; the order of the operations in
// each table is part of the binary interface, and no name is overloaded. The module calls
// the host's services from the host thread that called it or from the Corvid thread that
// is delivering, possibly several at once: they must be thread-safe and must not let a C++
// exception or a structured exception out.
#pragma once

#include "zel/abi.h"

namespace corvid {
struct CorvidObject;
}

namespace zel {

namespace iid {
constexpr InterfaceId kObject = 0;
constexpr InterfaceId kObjectFactory = 0x80077A33u;
constexpr InterfaceId kAllocator = 0x9CCA5603u;
constexpr InterfaceId kTracer = 0x6EF3329Bu;
constexpr InterfaceId kCorvidRootProvider = 0xEF9425BBu;
constexpr InterfaceId kCorvidIoAdapter = 0xDF241B2Fu;
}  // namespace iid

class ZEL_NOVTABLE IObject {
 public:
  // Any thread. Returns the new reference count.
  virtual uint32_t ZEL_CALL AddRef() = 0;
  // Any thread. Returns the new reference count; at 0 the object is gone.
  virtual uint32_t ZEL_CALL Release() = 0;
  // Any thread. *out is null on entry; on success it holds a counted reference that the
  // caller owns, otherwise null (unless documented).
  virtual ResultCode ZEL_CALL QueryInterface(InterfaceId iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

class ZEL_NOVTABLE IHostServices : public IObject {
 public:
  // Any thread. reserved is 0. On success *out holds a counted reference to the service,
  // never null; a service the host lacks is a failure result.
  virtual ResultCode ZEL_CALL GetService(InterfaceId iid, uint32_t reserved, IObject** out) = 0;

 protected:
  ~IHostServices() = default;
};

class ZEL_NOVTABLE IAllocator : public IObject {
 public:
  // Any thread. Returns a block of at least size bytes, aligned for any scalar, or null
  // when out of memory; the caller owns it until Free.
  virtual void* ZEL_CALL Allocate(uint32_t size) = 0;
  // The host's own; the module never calls it.
  virtual void* ZEL_CALL Reallocate(void* block, uint32_t size) = 0;
  // Any thread. Gives back a block that this allocator's Allocate returned.
  virtual void ZEL_CALL Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

// hdcorvid opens each record with ReserveRecordBuffer(level 300 or 700, null buffer, 512).
// Only when that returned 0 does the same call commit the record, exactly once.
// A refused growth (level 1000) drops the text so far; the commit follows unless *buffer is null.
class ZEL_NOVTABLE ITracer : public IObject {
 public:
  // Any thread. Returns 0 when *buffer holds a buffer of at least size bytes for a record at
  // level (earlier bytes preserved when *buffer was not null); the tracer owns the buffer.
  virtual uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) = 0;
  // Any thread. Publishes the record: length bytes of narrow text in buffer, not
  // NUL-terminated; the caller does not touch buffer afterwards.
  virtual void ZEL_CALL CommitRecord(char* buffer, uint32_t length) = 0;

 protected:
  ~ITracer() = default;
};

class ZEL_NOVTABLE IObjectFactory : public IObject {
 public:
  // Any thread. Creates one object; *out (null on entry) receives its interface iid with
  // one reference that the caller owns, or null with a failure result.
  virtual ResultCode ZEL_CALL CreateInstance(IHostServices* hostServices, InterfaceId iid,
                                             void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

class ZEL_NOVTABLE ICorvidRootProvider : public IObject {
 public:
  // Called once while the plug-in is created, on that thread. Writes the Corvid root to
  // *out: borrowed, it must stay valid until the plug-in is gone.
  virtual ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) = 0;

 protected:
  ~ICorvidRootProvider() = default;
};

class ZEL_NOVTABLE ICorvidIoAdapter : public IObject {
 public:
  // The host's own; the module never calls it.
  virtual ResultCode ZEL_CALL ReservedOperation() = 0;
  // The thread calling ICorvidItem::GetIo. Wraps a Corvid IO object as a zel IO object in
  // *out (one reference, the caller's). selector is 10. preset true: the IO object related
  // to the message's object, which stays Corvid's; false: one just created, which the zel
  // object takes over on success and the module disposes of on failure.
  virtual ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                     IObject** out) = 0;

 protected:
  ~ICorvidIoAdapter() = default;
};

}  // namespace zel
