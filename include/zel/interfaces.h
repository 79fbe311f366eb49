// The host's zel interfaces: counted objects, host services, allocator and tracer,
// class factory, Corvid root provider and IO adapter. Self-contained.
//
// Interfaces hold no data and have no virtual destructor; the order of the
// operations in each table is part of the binary interface.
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

class IObject {
 public:
  // Any thread. Returns the new reference count.
  virtual uint32_t ZEL_CALL AddRef() = 0;
  // Any thread. Returns the new reference count; at 0 the object is gone.
  virtual uint32_t ZEL_CALL Release() = 0;
  // Any thread. On success *out holds a counted reference; otherwise null (unless documented).
  virtual ResultCode ZEL_CALL QueryInterface(InterfaceId iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

class IHostServices : public IObject {
 public:
  // Any thread. reserved is 0. On success *out holds a counted reference to the service.
  virtual ResultCode ZEL_CALL GetService(InterfaceId iid, uint32_t reserved, IObject** out) = 0;

 protected:
  ~IHostServices() = default;
};

class IAllocator : public IObject {
 public:
  // Any thread. Returns a block of at least size bytes, or null when out of memory.
  virtual void* ZEL_CALL Allocate(uint32_t size) = 0;
  // The host's own; the module never calls it.
  virtual void* ZEL_CALL Reallocate(void* block, uint32_t size) = 0;
  // Any thread. Gives back a block obtained from Allocate.
  virtual void ZEL_CALL Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

class ITracer : public IObject {
 public:
  // Any thread. Returns 0 when *buffer holds at least size bytes, earlier bytes preserved.
  virtual uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) = 0;
  // Any thread. Takes the buffer over; length bytes of narrow text, not NUL-terminated.
  virtual void ZEL_CALL CommitRecord(char* buffer, uint32_t length) = 0;

 protected:
  ~ITracer() = default;
};

class IObjectFactory : public IObject {
 public:
  // Any thread. Creates one object; *out receives the interface iid of it, or null.
  virtual ResultCode ZEL_CALL CreateInstance(IHostServices* hostServices, InterfaceId iid,
                                             void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

class ICorvidRootProvider : public IObject {
 public:
  // Writes the borrowed Corvid root object to *out.
  virtual ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) = 0;

 protected:
  ~ICorvidRootProvider() = default;
};

class ICorvidIoAdapter : public IObject {
 public:
  // The host's own; the module never calls it.
  virtual ResultCode ZEL_CALL ReservedOperation() = 0;
  // Wraps a Corvid IO object as a zel IO object. preset is true for an IO object the item
  // was given, false for one just created. selector is 10.
  virtual ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                     IObject** out) = 0;

 protected:
  ~ICorvidIoAdapter() = default;
};

}  // namespace zel
