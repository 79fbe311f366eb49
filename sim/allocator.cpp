/*
 * Hands out malloc blocks to the module and owns each one in blocks_ until Free erases it, so
 * blocks still out are freed with the allocator; one mutex guards the map, the call count and the
 * failure countdown.
 */
#include "sim/allocator.h"

#include <sstream>

namespace sim {

void* ZEL_CALL CountingAllocator::Allocate(uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++allocateCalls_;
  // With a countdown of 2, the first call lowers it to 1 and succeeds, the second reaches 0 and
  // fails, and later ones pass.
  if (failCountdown_ != 0 && --failCountdown_ == 0) return nullptr;
  // malloc(0) may return null, which would look like a failure.
  std::unique_ptr<void, FreeBlock> block(malloc(size == 0 ? 1 : size));
  if (!block) return nullptr;
  void* address = block.get();
  blocks_.emplace(address, std::move(block));
  return address;
}

void* ZEL_CALL CountingAllocator::Reallocate(void*, uint32_t size) {
  RecordError("Reallocate called (size " + std::to_string(size) + ")");
  return nullptr;
}

void ZEL_CALL CountingAllocator::Free(void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (blocks_.erase(block) == 0) {
    std::ostringstream error;
    error << "Free of a block not handed out: " << block;
    RecordError(error.str());
  }
}

int64_t CountingAllocator::OutstandingBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(blocks_.size());
}

uint64_t CountingAllocator::AllocateCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return allocateCalls_;
}

void CountingAllocator::FailAllocation(uint64_t nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  failCountdown_ = nth;
}

}  // namespace sim
