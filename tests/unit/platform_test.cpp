// The platform layer as the module relies on it: counting semaphores and the heap. Runs
// against the real Win32 calls under wine and against the POSIX stand-in natively, so
// both must behave alike.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "zel/system/platform.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

namespace platform = zel::platform;

constexpr uint32_t kErrorTooManyPosts = 298;

// Owns one semaphore handle and closes it at the end of the scope. It must not be copied, since
// both copies would close the same handle.
class Semaphore {
 public:
  Semaphore(int32_t initial, int32_t maximum)
      : handle_(platform::CreateCountingSemaphore(initial, maximum)) {}
  ~Semaphore() {
    if (handle_ != nullptr) platform::CloseSemaphore(handle_);
  }
  platform::SemaphoreHandle get() const { return handle_; }

 private:
  platform::SemaphoreHandle handle_;
};

TEST(PlatformSemaphore, ReleaseByManyAdmitsThatManyWaits) {
  // Starting at 0 makes each wait depend on the release. Order does not matter: a waiter that
  // arrives after the release finds its share still in the count.
  Semaphore semaphore(0, 0x7FFFFFFF);
  ASSERT_NE(semaphore.get(), nullptr);
  std::atomic<int> admitted{0};
  std::thread waiters[3];
  for (std::thread& waiter : waiters) {
    waiter = std::thread([&] {
      if (platform::WaitWithoutLimit(semaphore.get()) == platform::WaitOutcome::kSignalled) {
        ++admitted;
      }
    });
  }
  EXPECT_TRUE(platform::ReleaseSemaphore(semaphore.get(), 3));
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(admitted.load(), 3);
}

TEST(PlatformSemaphore, ReleaseBeyondTheMaximumFailsAndChangesNothing) {
  Semaphore semaphore(1, 2);
  ASSERT_NE(semaphore.get(), nullptr);
  // Count 1 plus 2 would be 3, above the maximum 2, so the whole release is refused. The count
  // stays 1, the next release brings it to 2, and both waits below return without sleeping.
  EXPECT_FALSE(platform::ReleaseSemaphore(semaphore.get(), 2));
  EXPECT_EQ(platform::LastError(), kErrorTooManyPosts);
  EXPECT_TRUE(platform::ReleaseSemaphore(semaphore.get(), 1));
  EXPECT_EQ(platform::WaitWithoutLimit(semaphore.get()), platform::WaitOutcome::kSignalled);
  EXPECT_EQ(platform::WaitWithoutLimit(semaphore.get()), platform::WaitOutcome::kSignalled);
}

TEST(PlatformSemaphore, InvalidCountsAreRefused) {
  EXPECT_EQ(platform::CreateCountingSemaphore(3, 2), nullptr);
  EXPECT_EQ(platform::CreateCountingSemaphore(0, 0), nullptr);
}

TEST(PlatformCriticalSection, IsReentrantOnItsOwnerThread) {
  platform::CriticalSection section;
  section.Initialize();
  section.Enter();
  section.Enter();
  section.Leave();
  section.Leave();
  // The second thread gets in only if two leaves undid the two enters; with one level left over,
  // the join would hang.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    section.Enter();
    entered = true;
    section.Leave();
  });
  other.join();
  EXPECT_TRUE(entered.load());
  section.Delete();
}

TEST(PlatformHeap, BlocksComeFromTheProcessHeap) {
  ASSERT_TRUE(platform::HasProcessHeap());
  void* block = platform::HeapAllocate(64);
  ASSERT_NE(block, nullptr);
  platform::HeapRelease(block);
}

#if !defined(_WIN32)
TEST(PlatformHeap, StandInCountsBlocksAndFailsTheNthAllocation) {
  int64_t outstanding = platform::testing::OutstandingHeapBlocks();
  // The count starts at this call: allocation 1 succeeds, 2 returns null and 3 succeeds again,
  // which leaves two blocks above the baseline.
  platform::testing::FailHeapAllocation(2);
  void* first = platform::HeapAllocate(8);
  void* second = platform::HeapAllocate(8);
  void* third = platform::HeapAllocate(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(platform::testing::OutstandingHeapBlocks(), outstanding + 2);
  platform::HeapRelease(first);
  platform::HeapRelease(third);
  EXPECT_EQ(platform::testing::OutstandingHeapBlocks(), outstanding);
}
#endif

}  // namespace
