// The host services the example host gives the plug-in: an allocator that counts its
// blocks, a tracer that prints each line, and the provider of the Corvid root. Every object
// lives as long as the host's main function; the counts only tell whether the module gave
// back every reference it took.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "zel/interfaces.h"
#include "zel/rtl/error_handling/result_codes.h"

// AddRef, Release and QueryInterface (iid 0 and kIid) of an object that the host owns.
template <class Interface, zel::InterfaceId kIid>
class HostObject : public Interface {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override { return --references_; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid != zel::iid::kObject && iid != kIid) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<Interface*>(this);
    return zel::result::kNoError;
  }
  // True when only the host's own reference is left.
  bool Balanced() const { return references_ == 1; }

 private:
  std::atomic<uint32_t> references_{1};
};

class CountingAllocator final : public HostObject<zel::IAllocator, zel::iid::kAllocator> {
 public:
  void* ZEL_CALL Allocate(uint32_t size) override {
    void* block = malloc(size == 0 ? 1 : size);
    if (block != nullptr) ++outstanding_;
    return block;
  }
  void* ZEL_CALL Reallocate(void* block, uint32_t size) override { return realloc(block, size); }
  void ZEL_CALL Free(void* block) override {
    if (block == nullptr) return;
    free(block);
    --outstanding_;
  }
  int32_t outstanding() const { return outstanding_; }

 private:
  std::atomic<int32_t> outstanding_{0};
};

// The module composes each line in a buffer it asks for here, then hands it over.
class PrintingTracer final : public HostObject<zel::ITracer, zel::iid::kTracer> {
 public:
  uint32_t ZEL_CALL ReserveRecordBuffer(int32_t, char** buffer, uint32_t size) override {
    char* grown = static_cast<char*>(realloc(*buffer, size));
    if (grown == nullptr) return 1;
    *buffer = grown;
    return 0;
  }
  void ZEL_CALL CommitRecord(char* buffer, uint32_t length) override {
    printf("trace: %.*s\n", static_cast<int>(length), buffer);
    free(buffer);
  }
};

class RootProvider final
    : public HostObject<zel::ICorvidRootProvider, zel::iid::kCorvidRootProvider> {
 public:
  explicit RootProvider(corvid::CorvidObject* root) : root_(root) {}
  zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override {
    *out = root_;
    return zel::result::kNoError;
  }

 private:
  corvid::CorvidObject* root_;
};

// Answers the three services the plug-in needs; it offers no IO adapter.
class HostServices final : public HostObject<zel::IHostServices, 0> {
 public:
  HostServices(CountingAllocator* allocator, PrintingTracer* tracer, RootProvider* rootProvider)
      : allocator_(allocator), tracer_(tracer), rootProvider_(rootProvider) {}

  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t, zel::IObject** out) override {
    *out = nullptr;
    if (iid == zel::iid::kAllocator) *out = allocator_;
    if (iid == zel::iid::kTracer) *out = tracer_;
    if (iid == zel::iid::kCorvidRootProvider) *out = rootProvider_;
    if (*out == nullptr) return zel::result::kInterfaceNotSupported;
    (*out)->AddRef();
    return zel::result::kNoError;
  }

 private:
  CountingAllocator* allocator_;
  PrintingTracer* tracer_;
  RootProvider* rootProvider_;
};
