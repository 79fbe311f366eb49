// The host's allocator: malloc and free, with counts and failure injection.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "sim/counted.h"

namespace sim {

class CountingAllocator final : public Counted<zel::IAllocator, zel::iid::kAllocator> {
 public:
  void* ZEL_CALL Allocate(uint32_t size) override;
  // The module never calls it: recorded as an error, returns null.
  void* ZEL_CALL Reallocate(void* block, uint32_t size) override;
  // A block this allocator did not hand out (or already took back) is an error, not freed.
  void ZEL_CALL Free(void* block) override;

  // Blocks handed out and not yet freed.
  int64_t OutstandingBlocks() const;
  // Every Allocate call, the failed ones included.
  uint64_t AllocateCalls() const;
  // The nth Allocate from now (1 = the next) returns null; 0 turns it off.
  void FailAllocation(uint64_t nth);

 private:
  struct FreeBlock {
    void operator()(void* block) const { free(block); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<void*, std::unique_ptr<void, FreeBlock>> blocks_;
  uint64_t allocateCalls_ = 0;
  uint64_t failCountdown_ = 0;
};

}  // namespace sim
