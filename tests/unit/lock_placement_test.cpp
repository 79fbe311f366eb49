// Where the plug-in's reader-writer lock lies: at a cache-line boundary inside whatever
// storage the host's allocator hands out, its first line shared with nothing the plug-in's
// deliveries read, and still working as a lock there.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>

#include <map>
#include <new>

#include "bridge/dispatch.h"
#include "bridge/hdcorvid_plugin.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/sync/lock_traits.h"

namespace {

namespace result = zel::result;
using zel::kCacheLineSize;

// Hands out every block at the same distance from a cache-line boundary.
class OffsetAllocator final : public sim::Counted<zel::IAllocator, zel::iid::kAllocator> {
 public:
  explicit OffsetAllocator(size_t offset) : offset_(offset) {}
  ~OffsetAllocator() {
    for (auto& block : blocks_) free(block.second.raw);
  }

  void* ZEL_CALL Allocate(uint32_t size) override {
    void* raw = malloc(size + offset_ + kCacheLineSize);
    if (raw == nullptr) return nullptr;
    uintptr_t line =
        (reinterpret_cast<uintptr_t>(raw) + kCacheLineSize - 1) / kCacheLineSize * kCacheLineSize;
    unsigned char* block = reinterpret_cast<unsigned char*>(line) + offset_;
    blocks_[block] = {raw, size};
    return block;
  }
  void* ZEL_CALL Reallocate(void*, uint32_t) override {
    RecordError("Reallocate called");
    return nullptr;
  }
  void ZEL_CALL Free(void* block) override {
    auto found = blocks_.find(block);
    if (found == blocks_.end()) {
      RecordError("Free of a block not handed out");
      return;
    }
    free(found->second.raw);
    blocks_.erase(found);
  }

  // Whether [begin, begin + size) lies inside one block handed out.
  bool Contains(const void* begin, size_t size) const {
    auto* first = static_cast<const unsigned char*>(begin);
    for (const auto& block : blocks_) {
      auto* start = static_cast<const unsigned char*>(block.first);
      if (first >= start && first + size <= start + block.second.size) return true;
    }
    return false;
  }
  size_t Outstanding() const { return blocks_.size(); }

 private:
  struct Block {
    void* raw;
    uint32_t size;
  };
  const size_t offset_;
  std::map<void*, Block> blocks_;
};

uintptr_t Address(const void* pointer) {
  return reinterpret_cast<uintptr_t>(pointer);
}

uintptr_t LineOf(uintptr_t address) {
  return address / kCacheLineSize;
}

// True when no byte of [begin, begin + size) lies on the line at line.
bool OffLine(const void* begin, size_t size, uintptr_t line) {
  return LineOf(Address(begin)) > line || LineOf(Address(begin) + size - 1) < line;
}

// The host's Allocate promises alignment for any scalar (8 bytes), nothing about cache lines.
constexpr size_t kAllocatorAlignment = 8;

TEST(LockPlacement, TheLockStartsALineInsideStorageAtAnyAlignedOffset) {
  for (size_t offset = 0; offset < kCacheLineSize; offset += kAllocatorAlignment) {
    SCOPED_TRACE("storage at " + std::to_string(offset) + " bytes past a line");
    sim::Host host;
    OffsetAllocator allocator(offset);
    host.services.SetService(zel::iid::kAllocator, &allocator);
    hdcorvid::IMessageSubscription* subscription = testsupport::CreatePlugin(host);
    ASSERT_NE(subscription, nullptr);
    auto& plugin = *static_cast<hdcorvid::HdCorvidPlugin*>(subscription);
    zel::ReaderWriterLock& lock = plugin.lock();

    EXPECT_EQ(Address(&lock) % kCacheLineSize, 0u);
    EXPECT_TRUE(allocator.Contains(&lock, sizeof lock));
    EXPECT_TRUE(allocator.Contains(&plugin.routing(), sizeof plugin.routing()));
    EXPECT_TRUE(OffLine(&plugin.routing(), sizeof plugin.routing(), LineOf(Address(&lock))));

    // The lock works where it lies: a subscription, a delivery, the counters at rest.
    sim::RecordingSubscriber subscriber;
    const hdcorvid::MessageKey key{3, 4};
    EXPECT_EQ(subscription->Subscribe(&subscriber, 1, &key), result::kNoError);
    EXPECT_EQ(hdcorvid::Dispatch(plugin, key, nullptr, nullptr), result::kNoError);
    EXPECT_EQ(subscriber.ReceivedCount(), 1u);
    EXPECT_EQ(subscription->Unsubscribe(&subscriber), result::kNoError);
    EXPECT_EQ(lock.counters().state, 0);
    EXPECT_EQ(subscription->Release(), 0u);
    EXPECT_EQ(allocator.Outstanding(), 0u);
    EXPECT_TRUE(allocator.Errors().empty());
  }
}

TEST(LockPlacement, ASlotKeepsItsObjectOnLinesOfItsOwnAtAnyOffset) {
  typedef zel::CacheLineSlot<zel::ReaderWriterLock> Slot;
  alignas(kCacheLineSize) unsigned char storage[sizeof(Slot) + kCacheLineSize];
  for (size_t offset = 0; offset < kCacheLineSize; ++offset) {
    SCOPED_TRACE("slot at " + std::to_string(offset) + " bytes past a line");
    Slot* slot = new (storage + offset) Slot;
    zel::ReaderWriterLock& lock = slot->get();
    const uintptr_t first = Address(&lock);
    const uintptr_t begin = Address(storage) + offset;
    EXPECT_EQ(first % kCacheLineSize, 0u);
    EXPECT_GE(first, begin);
    EXPECT_LE(first + sizeof lock, begin + sizeof(Slot));
    // The bytes just before and just after the slot lie on other lines than the lock's.
    EXPECT_LT(LineOf(begin - 1), LineOf(first));
    EXPECT_GT(LineOf(begin + sizeof(Slot)), LineOf(first + sizeof lock - 1));
    EXPECT_EQ(lock.CreateSemaphores(), result::kNoError);
    EXPECT_FALSE(lock.TryEnterRead());
    EXPECT_EQ(lock.counters().state, 1);
    EXPECT_EQ(lock.LeaveLock(), result::kNoError);
    lock.DestroyLock();
    slot->~Slot();
  }
}

}  // namespace
