// Making and destroying the lock's semaphores.
#include <gtest/gtest.h>

#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/sync/lock_traits.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

// Creation and destruction mirror each other: created() turns true only between CreateSemaphores
// and DestroyLock, and the round trip must finish without a failed check.
TEST(LockCreation, CreateAndDestroy) {
  testsupport::CheckReportScope checks;
  zel::ReaderWriterLock lock;
  EXPECT_FALSE(lock.created());
  EXPECT_EQ(lock.CreateSemaphores(), zel::result::kNoError);
  EXPECT_TRUE(lock.created());
  lock.DestroyLock();
  EXPECT_FALSE(lock.created());
  EXPECT_EQ(checks.reports(), 0u);
}

#if !defined(_WIN32)
// Which creation fails (1: reader, 2: writer) and the platform error it reports.
struct CreationFailure {
  // Counted from 1. The test passes 0 to the hook to switch the failure off again.
  uint64_t nth;
  uint32_t error;
  zel::ResultCode expected;
};

// In the cases with nth 2 the reader semaphore already exists when the writer's creation fails, so
// created() being false there shows that a half-made pair does not count as created.
TEST(LockCreation, FailedCreationGivesTheMappedErrorAndLeavesNoHandle) {
  for (const CreationFailure& c : {CreationFailure{1, 8, zel::result::kOutOfMemory},
                                   CreationFailure{2, 1450, zel::result::kInsufficientResources},
                                   CreationFailure{2, 4, zel::result::kUnspecifiedPlatformError},
                                   // No error number left behind still reads as a failure.
                                   CreationFailure{1, 0, zel::result::kUnspecifiedPlatformError},
                                   CreationFailure{2, 0, zel::result::kUnspecifiedPlatformError}}) {
    SCOPED_TRACE(c.nth);
    zel::ReaderWriterLock lock;
    zel::platform::testing::FailSemaphoreCreation(c.nth, c.error);
    EXPECT_EQ(lock.CreateSemaphores(), c.expected);
    // Disarmed before the lock is used further, so the setting cannot leak into later creations.
    zel::platform::testing::FailSemaphoreCreation(0, 0);
    EXPECT_FALSE(lock.created());
    // DestroyLock is called after a failed creation too, so it must cope with a lock that holds no
    // semaphores.
    lock.DestroyLock();
  }
}
#endif

}  // namespace
