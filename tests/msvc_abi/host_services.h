// The host's side: services the program gives the plug-in, each counted and recording what
// the module does with it. Every object starts with one reference, the host's own; the
// module must leave each at 1.
#pragma once

#include <stdint.h>

#include "freestanding.h"
#include "mini_corvid.h"
#include "text.h"
#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace host {

// The counting shared by the host's objects; QueryInterface answers 0 and own.
template <class Interface, zel::InterfaceId kOwnIid>
class Counted : public Interface {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override {
    if (references_ == 0) {
      ++overReleases_;
      return 0;
    }
    return --references_;
  }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid != zel::iid::kObject && iid != kOwnIid) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    *out = static_cast<Interface*>(this);
    AddRef();
    return zel::result::kNoError;
  }

  uint32_t references() const { return references_; }
  // Release calls on an object already at 0.
  uint32_t overReleases() const { return overReleases_; }

 protected:
  Counted() = default;
  ~Counted() = default;

 private:
  uint32_t references_ = 1;
  uint32_t overReleases_ = 0;
};

// Blocks on a private heap, each behind a header that names its allocator, so that a block
// freed here that did not come from here, or freed twice, is noticed and left alone.
class Allocator final : public Counted<zel::IAllocator, zel::iid::kAllocator> {
 public:
  Allocator();
  ~Allocator();

  void* ZEL_CALL Allocate(uint32_t size) override;
  void* ZEL_CALL Reallocate(void* block, uint32_t size) override;
  void ZEL_CALL Free(void* block) override;

  // Refuses every Allocate from now on (out of memory).
  void RefuseAll() { refuseAll_ = true; }
  int32_t outstanding() const { return allocations_ - frees_; }
  int32_t allocations() const { return allocations_; }
  // Frees of a block not from this allocator or already freed, and failed HeapFree calls.
  int32_t badFrees() const { return badFrees_; }
  // Reallocate calls: the module never makes one.
  int32_t reallocations() const { return reallocations_; }

 private:
  struct Header;

  win32::Handle heap_;
  int32_t allocations_ = 0;
  int32_t frees_ = 0;
  int32_t badFrees_ = 0;
  int32_t reallocations_ = 0;
  bool refuseAll_ = false;
};

struct TraceLine {
  int32_t level;
  Text text;
};

// Record buffers come from the process heap; committed records are kept as lines.
class Tracer final : public Counted<zel::ITracer, zel::iid::kTracer> {
 public:
  static constexpr uint32_t kMaxLines = 16;

  uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) override;
  void ZEL_CALL CommitRecord(char* buffer, uint32_t length) override;

  uint32_t lineCount() const { return lineCount_; }
  const TraceLine& line(uint32_t index) const { return lines_[index]; }
  // Buffers granted and not committed.
  int32_t outstanding() const { return outstanding_; }
  int32_t protocolErrors() const { return protocolErrors_; }

 private:
  struct Buffer;

  TraceLine lines_[kMaxLines];
  uint32_t lineCount_ = 0;
  int32_t outstanding_ = 0;
  int32_t protocolErrors_ = 0;
};

class RootProvider final : public Counted<zel::ICorvidRootProvider, zel::iid::kCorvidRootProvider> {
 public:
  explicit RootProvider(mini::Corvid& corvid) : corvid_(corvid) {}

  zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override;

  void Fail(zel::ResultCode result) { failure_ = result; }
  uint32_t calls() const { return calls_; }

 private:
  mini::Corvid& corvid_;
  zel::ResultCode failure_ = 0;
  uint32_t calls_ = 0;
};

// Wraps Corvid IO objects as zel objects; one that it was given to take over (not preset)
// is disposed of when its last reference goes.
class IoAdapter final : public Counted<zel::ICorvidIoAdapter, zel::iid::kCorvidIoAdapter> {
 public:
  static constexpr uint32_t kMaxObjects = 4;
  static constexpr uint32_t kMaxCalls = 8;

  explicit IoAdapter(mini::Corvid& corvid) : corvid_(corvid) {}

  zel::ResultCode ZEL_CALL ReservedOperation() override;
  zel::ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                  zel::IObject** out) override;

  // "WrapIo(10, io1, created)" per call.
  const Text* calls() const { return calls_; }
  uint32_t callCount() const { return callCount_; }
  void ClearCalls() { callCount_ = 0; }
  uint32_t liveObjects() const;
  // The Corvid IO object behind a zel IO object this adapter made, or null.
  const corvid::CorvidObject* CorvidIoOf(const zel::IObject* object) const;

 private:
  class IoObject final : public zel::IObject {
   public:
    uint32_t ZEL_CALL AddRef() override { return ++references; }
    uint32_t ZEL_CALL Release() override;
    zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;

    corvid::CorvidObject* io = nullptr;
    bool owned = false;
    uint32_t references = 0;
  };

  mini::Corvid& corvid_;
  IoObject objects_[kMaxObjects];
  Text calls_[kMaxCalls];
  uint32_t callCount_ = 0;
};

// What GetService answers: the four services, any of them withheld.
class Services final : public Counted<zel::IHostServices, zel::iid::kObject> {
 public:
  Services(Allocator& allocator, Tracer& tracer, RootProvider& rootProvider, IoAdapter& ioAdapter);

  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t reserved,
                                      zel::IObject** out) override;

  // GetService(iid) fails with 0x80000001 from now on.
  void Withhold(zel::InterfaceId iid);
  uint32_t LookupsOf(zel::InterfaceId iid) const;
  int32_t protocolErrors() const { return protocolErrors_; }

 private:
  struct Entry {
    zel::InterfaceId iid;
    zel::IObject* service;
    bool withheld;
    uint32_t lookups;
  };
  Entry entries_[4];
  int32_t protocolErrors_ = 0;
};

// The host as a whole, over one Corvid.
struct Host {
  explicit Host(mini::Corvid& corvid)
      : rootProvider(corvid),
        ioAdapter(corvid),
        services(allocator, tracer, rootProvider, ioAdapter) {}

  Allocator allocator;
  Tracer tracer;
  RootProvider rootProvider;
  IoAdapter ioAdapter;
  Services services;
};

}  // namespace host
