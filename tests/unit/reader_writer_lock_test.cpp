// The reader-writer lock: its state table driven step by step, hand-over to real
// sleeping threads, withdrawal after a failed wait, and many threads on one lock.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/sync/lock_traits.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

// Found by argument lookup from the expectations.
namespace zel {

// Compares field by field. A field added to LockCounters must be added here too, or the
// expectations below will not notice it.
bool operator==(const zel::LockCounters& a, const zel::LockCounters& b) {
  return a.waitingReaders == b.waitingReaders && a.waitingWriters == b.waitingWriters &&
         a.state == b.state;
}

// GoogleTest uses this to print the counters when an expectation fails; without it the output
// would be raw bytes.
std::ostream& operator<<(std::ostream& out, const zel::LockCounters& c) {
  return out << "{readers waiting " << c.waitingReaders << ", writers waiting " << c.waitingWriters
             << ", state " << c.state << "}";
}

}  // namespace zel

namespace {

namespace result = zel::result;
using zel::LockCounters;
using zel::ReaderWriterLock;

// A lock with its semaphores, destroyed again at the end of the scope.
struct CreatedLock {
  // A plain expectation, because the ASSERT macros return from the function and cannot be used in
  // a constructor.
  CreatedLock() { EXPECT_EQ(lock.CreateSemaphores(), result::kNoError); }
  // Threads that use the lock must have been joined by now, since its semaphores go away here.
  ~CreatedLock() { lock.DestroyLock(); }
  ReaderWriterLock lock;
};

// Spins (yielding) until the lock's counters satisfy done.
template <class Done>
void AwaitCounters(ReaderWriterLock& lock, Done done) {
  while (!done(lock.counters())) std::this_thread::yield();
}

// There is a single leave for readers and writers: LeaveLock takes no argument and tells from the
// lock's state which kind is leaving.
enum class Op { kTryRead, kTryWrite, kLeave, kWaitRead, kWaitWrite };

// One action and everything that must hold after it. The counters are written as waiting readers,
// waiting writers, state, where a positive state is the number of readers inside, -1 is a writer
// and 0 is free. So {2, 1, -1} means two readers and one writer queue while a writer holds the
// lock. For operations other than the two tries, mustWait is ignored.
struct Step {
  Op op;
  bool mustWait;  // expected result of kTryRead and kTryWrite
  LockCounters after;
  int32_t readerWakeups;  // semaphore counts afterwards (checked on the Linux build)
  int32_t writerWakeups;
};

// Steps run in order on a fresh lock, each building on the state left by the one before.
struct Script {
  const char* name;
  std::vector<Step> steps;
};

// One thread plays every party: a Try that answers true stands for a thread that
// registered and has not yet woken; its Wait is that thread waking.
void RunStep(ReaderWriterLock& lock, const Step& step) {
  switch (step.op) {
    case Op::kTryRead:
      EXPECT_EQ(lock.TryEnterRead(), step.mustWait);
      break;
    case Op::kTryWrite:
      EXPECT_EQ(lock.TryEnterWrite(), step.mustWait);
      break;
    case Op::kLeave:
      EXPECT_EQ(lock.LeaveLock(), result::kNoError);
      break;
    case Op::kWaitRead:
      // This really sleeps if the semaphore count is 0, and there is no other thread to wake it. A
      // script may therefore wait only after a step that posted the matching wake-up.
      lock.WaitToRead();
      break;
    case Op::kWaitWrite:
      lock.WaitToWrite();
      break;
  }
}

void CheckAfter(ReaderWriterLock& lock, const Step& step) {
  EXPECT_EQ(lock.counters(), step.after);
#if !defined(_WIN32)
  EXPECT_EQ(zel::platform::testing::SemaphoreCount(lock.readerSemaphore()), step.readerWakeups);
  EXPECT_EQ(zel::platform::testing::SemaphoreCount(lock.writerSemaphore()), step.writerWakeups);
#endif
}

TEST(ReaderWriterLock, StateTable) {
  const Op R = Op::kTryRead, W = Op::kTryWrite, L = Op::kLeave;
  const Op WR = Op::kWaitRead, WW = Op::kWaitWrite;
  // The leaving party hands the lock over itself: it sets the new state and posts the wake-ups, so
  // a wait step takes a wake-up but changes no counter. In the second script the reader's leave
  // turns {1, 1, 1} into {1, 0, -1} with one writer wake-up, so the writer owns the lock before it
  // runs. Its own leave then gives {0, 0, 1} and one reader wake-up.
  const std::vector<Script> scripts = {
      {"two readers share the lock, neither waits",
       {{R, false, {0, 0, 1}, 0, 0},
        {R, false, {0, 0, 2}, 0, 0},
        {L, false, {0, 0, 1}, 0, 0},
        {L, false, {0, 0, 0}, 0, 0}}},
      {"a reader queues behind a waiting writer; the writer is served first",
       {{R, false, {0, 0, 1}, 0, 0},
        {W, true, {0, 1, 1}, 0, 0},
        {R, true, {1, 1, 1}, 0, 0},
        {L, false, {1, 0, -1}, 0, 1},
        {WW, false, {1, 0, -1}, 0, 0},
        {L, false, {0, 0, 1}, 1, 0},
        {WR, false, {0, 0, 1}, 0, 0},
        {L, false, {0, 0, 0}, 0, 0}}},
      {"three queued readers are admitted together, state 3 before any runs",
       {{W, false, {0, 0, -1}, 0, 0},
        {R, true, {1, 0, -1}, 0, 0},
        {R, true, {2, 0, -1}, 0, 0},
        {R, true, {3, 0, -1}, 0, 0},
        {L, false, {0, 0, 3}, 3, 0},
        {WR, false, {0, 0, 3}, 2, 0},
        {WR, false, {0, 0, 3}, 1, 0},
        {WR, false, {0, 0, 3}, 0, 0},
        {L, false, {0, 0, 2}, 0, 0},
        {L, false, {0, 0, 1}, 0, 0},
        {L, false, {0, 0, 0}, 0, 0}}},
      {"a leaving writer serves a waiting writer, readers keep waiting",
       {{W, false, {0, 0, -1}, 0, 0},
        {R, true, {1, 0, -1}, 0, 0},
        {W, true, {1, 1, -1}, 0, 0},
        {R, true, {2, 1, -1}, 0, 0},
        {L, false, {2, 0, -1}, 0, 1},
        {WW, false, {2, 0, -1}, 0, 0},
        {L, false, {0, 0, 2}, 2, 0},
        {WR, false, {0, 0, 2}, 1, 0},
        {WR, false, {0, 0, 2}, 0, 0},
        {L, false, {0, 0, 1}, 0, 0},
        {L, false, {0, 0, 0}, 0, 0}}},
      {"readers holding the lock do not let a writer in until the last leaves",
       {{R, false, {0, 0, 1}, 0, 0},
        {R, false, {0, 0, 2}, 0, 0},
        {W, true, {0, 1, 2}, 0, 0},
        {L, false, {0, 1, 1}, 0, 0},
        {L, false, {0, 0, -1}, 0, 1},
        {WW, false, {0, 0, -1}, 0, 0},
        {L, false, {0, 0, 0}, 0, 0}}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    CreatedLock created;
#if !defined(_WIN32)
    // The release counter is shared by all semaphores, so only its growth during this script is
    // compared.
    uint64_t releasesBefore = zel::platform::testing::SemaphoreReleaseCount();
    uint64_t expectedReleases = 0;
#endif
    for (size_t i = 0; i < script.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = script.steps[i];
      RunStep(created.lock, step);
      CheckAfter(created.lock, step);
#if !defined(_WIN32)
      // The scripts use up every wake-up before the next leave, so a count above 0 after a leave
      // was posted by that leave. The script with three queued readers expects one release in
      // total, although it raises the count by 3.
      if (step.op == Op::kLeave && (step.readerWakeups != 0 || step.writerWakeups != 0) &&
          step.after.state != 0) {
        ++expectedReleases;
      }
#endif
    }
#if !defined(_WIN32)
    // A hand-over is one release, whatever the number of readers it admits.
    EXPECT_EQ(zel::platform::testing::SemaphoreReleaseCount() - releasesBefore, expectedReleases);
#endif
  }
}

#if !defined(_WIN32)
TEST(ReaderWriterLock, UncontendedGuardsMakeNoSemaphoreCall) {
  CreatedLock created;
  // Read after the lock was created, so that only what the guards do is measured. Each guard
  // leaves before the next one enters, so none has to wait or wake anybody.
  uint64_t before = zel::platform::testing::SemaphoreOperationCount();
  for (int i = 0; i < 3; ++i) {
    { zel::ReadGuard read(created.lock); }
    { zel::WriteGuard write(created.lock); }
  }
  EXPECT_EQ(zel::platform::testing::SemaphoreOperationCount(), before);
  EXPECT_EQ(created.lock.counters(), (LockCounters{0, 0, 0}));
}
#endif

TEST(ReaderWriterLock, GuardsLeaveTheLockWhenAnExceptionPassesThrough) {
  CreatedLock created;
  EXPECT_THROW(
      {
        zel::WriteGuard write(created.lock);
        EXPECT_EQ(created.lock.counters(), (LockCounters{0, 0, -1}));
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  // The guard's destructor ran during unwinding and took the state from -1 back to 0. Had it not,
  // the read guard below would sleep for ever.
  EXPECT_EQ(created.lock.counters(), (LockCounters{0, 0, 0}));
  EXPECT_THROW(
      {
        zel::ReadGuard read(created.lock);
        throw std::runtime_error("inside");
      },
      std::runtime_error);
  EXPECT_EQ(created.lock.counters(), (LockCounters{0, 0, 0}));
}

TEST(ReaderWriterLock, LeavingAFreeLockIsAFailedCheckAndChangesNothing) {
  testsupport::CheckReportScope checks;
  CreatedLock created;
  // The result is kNoError even for this misuse; only the check report reveals it.
  EXPECT_EQ(created.lock.LeaveLock(), result::kNoError);
  EXPECT_EQ(checks.reports(), 1u);
  EXPECT_EQ(created.lock.counters(), (LockCounters{0, 0, 0}));
  // A false answer means the lock was entered at once, so the stray leave did not push the state
  // below 0. The proper leave that follows adds no second report.
  EXPECT_FALSE(created.lock.TryEnterWrite());
  EXPECT_EQ(created.lock.LeaveLock(), result::kNoError);
  EXPECT_EQ(checks.reports(), 1u);
}

// Sleeping threads: who proceeds, and in which order, once the holder leaves.
TEST(ReaderWriterLock, SleepingWriterIsWokenBeforeSleepingReadersWhoEnterTogether) {
  CreatedLock created;
  ReaderWriterLock& lock = created.lock;
  std::mutex logMutex;
  std::vector<std::string> log;
  auto record = [&](const std::string& who) {
    std::lock_guard<std::mutex> hold(logMutex);
    log.push_back(who);
  };
  std::atomic<int> readersInside{0};
  std::atomic<bool> readersMayLeave{false};
  // Needs no atomic: the writer stores it while holding the lock, and it is read only after the
  // threads are joined.
  LockCounters seenByWriter{};

  std::vector<std::thread> threads;
  {
    // The inner scope decides when the holder leaves, which must be after all four threads have
    // queued.
    zel::WriteGuard holder(lock);
    for (int i = 0; i < 3; ++i) {
      threads.emplace_back([&] {
        zel::ReadGuard read(lock);
        record("reader");
        ++readersInside;
        // All three hold the lock at once: none leaves before the others are in.
        while (!readersMayLeave.load()) std::this_thread::yield();
      });
    }
    // Registration shows in the counters before a thread sleeps, and that is enough: a wake-up
    // posted early stays in the semaphore. The writer is started only now, so being served first
    // cannot come from having arrived first.
    AwaitCounters(lock, [](const LockCounters& c) { return c.waitingReaders == 3; });
    threads.emplace_back([&] {
      zel::WriteGuard write(lock);
      record("writer");
      seenByWriter = lock.counters();
    });
    AwaitCounters(lock, [](const LockCounters& c) { return c.waitingWriters == 1; });
    // Logged while the lock is still held, so no waiter can get its entry in before this one.
    record("holder leaves");
  }
  while (readersInside.load() != 3) std::this_thread::yield();
  // The readers are held inside by the flag, so the state stays at 3 while it is compared.
  EXPECT_EQ(lock.counters(), (LockCounters{0, 0, 3}));
  readersMayLeave = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(log,
            (std::vector<std::string>{"holder leaves", "writer", "reader", "reader", "reader"}));
  // While the writer was inside, all three readers were still queued, so it was admitted alone and
  // ahead of them.
  EXPECT_EQ(seenByWriter, (LockCounters{3, 0, -1}));
  EXPECT_EQ(lock.counters(), (LockCounters{0, 0, 0}));
}

#if !defined(_WIN32)
// outcome and lastError are what the simulated wait delivers; expected is the code the guard must
// throw, and reports the number of failed checks along the way.
struct FailedWait {
  const char* name;
  zel::platform::WaitOutcome outcome;
  uint32_t lastError;
  zel::ResultCode expected;
  uint32_t reports;
};

// The guard's exception carries the wait's result, this header's path and line 58.
template <class Guard>
void ExpectFailedWait(ReaderWriterLock& lock, const FailedWait& c) {
  testsupport::CheckReportScope checks;
  // Fails the next semaphore wait. The caller must already hold the lock for writing, since a
  // guard that gets in at once never waits and would leave this unused.
  zel::platform::testing::FailSemaphoreWait(1, static_cast<int>(c.outcome), c.lastError);
  try {
    Guard guard(lock);
    ADD_FAILURE() << "the guard took the lock after a failed wait";
  } catch (const zel::CheckResultFailedException& failure) {
    EXPECT_EQ(failure.code(), c.expected);
    EXPECT_STREQ(failure.file(), "include/zel/system/sync/lock_traits.h");
    // Both kinds of guard are expected to name the same line, so a change to that header may need
    // this number updated.
    EXPECT_EQ(failure.line(), 58);
  }
  zel::platform::testing::FailSemaphoreWait(0, 0, 0);
  EXPECT_EQ(checks.reports(), c.reports);
}

TEST(ReaderWriterLock, FailedWaitsThrowTheMappedResultAndWithdraw) {
  using zel::platform::WaitOutcome;
  // Error 6 gives kInvalidHandle and error 8 kOutOfMemory. An outcome outside the known ones goes
  // through the same mapping but is also reported as a failed check.
  const std::vector<FailedWait> cases = {
      {"abandoned", WaitOutcome::kAbandoned, 0, result::kWaitAbandoned, 0},
      {"failed, invalid handle", WaitOutcome::kFailed, 6, result::kInvalidHandle, 0},
      {"failed, out of memory", WaitOutcome::kFailed, 8, result::kOutOfMemory, 0},
      // No error number left behind must still read as a failure.
      {"failed without an error", WaitOutcome::kFailed, 0, result::kUnspecifiedPlatformError, 0},
      {"unexpected outcome", WaitOutcome::kOther, 6, result::kInvalidHandle, 1},
  };
  for (const FailedWait& c : cases) {
    SCOPED_TRACE(c.name);
    CreatedLock created;
    ReaderWriterLock& lock = created.lock;
    // Holding the lock for writing forces both the read guard and the write guard below to queue
    // and wait.
    ASSERT_FALSE(lock.TryEnterWrite());
    ExpectFailedWait<zel::ReadGuard>(lock, c);
    ExpectFailedWait<zel::WriteGuard>(lock, c);
    // Both failed guards have taken themselves off the queue, while the holder's own -1 is
    // untouched.
    EXPECT_EQ(lock.counters(), (LockCounters{0, 0, -1}));
    lock.LeaveLock();
    // Nobody is left to hand the lock to, and no wake-up is left for a later waiter.
    EXPECT_EQ(lock.counters(), (LockCounters{0, 0, 0}));
    EXPECT_EQ(zel::platform::testing::SemaphoreCount(lock.readerSemaphore()), 0);
    EXPECT_EQ(zel::platform::testing::SemaphoreCount(lock.writerSemaphore()), 0);
  }
}

// setup brings the lock to the point where a registered thread is about to wait, failingWait is
// the wait that fails, and rest lets the remaining parties finish.
struct WithdrawalScript {
  const char* name;
  std::vector<Step> setup;
  Op failingWait;
  Step afterFailure;  // its op is unused
  std::vector<Step> rest;
};

TEST(ReaderWriterLock, WithdrawalNeverLeavesTheLockWithAThreadThatStoppedWaiting) {
  const Op R = Op::kTryRead, W = Op::kTryWrite, L = Op::kLeave;
  const Op WR = Op::kWaitRead, WW = Op::kWaitWrite;
  // A thread whose wait failed may still be queued, or may already have been given the lock. If
  // queued, it leaves the queue; when the only writer goes, {1, 1, 1} becomes {0, 0, 2}, as the
  // reader behind it joins the holder. If already admitted, it must take back its wake-up and
  // leave: two admitted readers with count 2 become one with count 1, and a writer passes the lock
  // to the waiting reader or frees it.
  const std::vector<WithdrawalScript> scripts = {
      {"the only waiting writer withdraws: readers queued behind it join the holder",
       {{R, false, {0, 0, 1}, 0, 0}, {W, true, {0, 1, 1}, 0, 0}, {R, true, {1, 1, 1}, 0, 0}},
       WW,
       {L, false, {0, 0, 2}, 1, 0},
       {{WR, false, {0, 0, 2}, 0, 0}, {L, false, {0, 0, 1}, 0, 0}, {L, false, {0, 0, 0}, 0, 0}}},
      {"a writer already handed the lock gives it up again",
       {{R, false, {0, 0, 1}, 0, 0}, {W, true, {0, 1, 1}, 0, 0}, {L, false, {0, 0, -1}, 0, 1}},
       WW,
       {L, false, {0, 0, 0}, 0, 0},
       {{W, false, {0, 0, -1}, 0, 0}, {L, false, {0, 0, 0}, 0, 0}}},
      {"a writer already handed the lock passes it on to the waiting reader",
       {{W, false, {0, 0, -1}, 0, 0},
        {W, true, {0, 1, -1}, 0, 0},
        {R, true, {1, 1, -1}, 0, 0},
        {L, false, {1, 0, -1}, 0, 1}},
       WW,
       {L, false, {0, 0, 1}, 1, 0},
       {{WR, false, {0, 0, 1}, 0, 0}, {L, false, {0, 0, 0}, 0, 0}}},
      {"one of two readers already admitted gives up its share",
       {{W, false, {0, 0, -1}, 0, 0},
        {R, true, {1, 0, -1}, 0, 0},
        {R, true, {2, 0, -1}, 0, 0},
        {L, false, {0, 0, 2}, 2, 0}},
       WR,
       {L, false, {0, 0, 1}, 1, 0},
       {{WR, false, {0, 0, 1}, 0, 0}, {L, false, {0, 0, 0}, 0, 0}}},
      {"a reader still queued behind a writer withdraws",
       {{W, false, {0, 0, -1}, 0, 0}, {R, true, {1, 0, -1}, 0, 0}},
       WR,
       {L, false, {0, 0, -1}, 0, 0},
       {{L, false, {0, 0, 0}, 0, 0}}},
  };
  for (const WithdrawalScript& script : scripts) {
    SCOPED_TRACE(script.name);
    CreatedLock created;
    for (const Step& step : script.setup) {
      RunStep(created.lock, step);
      CheckAfter(created.lock, step);
    }
    // Armed after the setup, so that it strikes the wait under test.
    zel::platform::testing::FailSemaphoreWait(
        1, static_cast<int>(zel::platform::WaitOutcome::kAbandoned), 0);
    try {
      if (script.failingWait == Op::kWaitRead) {
        created.lock.WaitToRead();
      } else {
        created.lock.WaitToWrite();
      }
      ADD_FAILURE() << "the wait did not fail";
    } catch (const zel::CheckResultFailedException& failure) {
      EXPECT_EQ(failure.code(), result::kWaitAbandoned);
    }
    // Cleared before the remaining steps, whose waits have to succeed.
    zel::platform::testing::FailSemaphoreWait(0, 0, 0);
    CheckAfter(created.lock, script.afterFailure);
    // Each script ends with the lock free and both semaphores at 0, so no wake-up is left to admit
    // a later thread by mistake.
    for (const Step& step : script.rest) {
      RunStep(created.lock, step);
      CheckAfter(created.lock, step);
    }
  }
}
#endif

// Readers and writers hammer one lock for a fixed number of sections each. Inside a
// section the lock's promise is checked: a writer is alone, readers are never more than
// the reader threads. The plain counter lets ThreadSanitizer see any section that overlaps
// a writer's.
TEST(ReaderWriterLock, ManyThreadsKeepTheExclusionInvariant) {
#if defined(_WIN32)
  // Every semaphore operation is a round trip to the wineserver there.
  constexpr int kReaderSections = 1500;
  constexpr int kWriterSections = 400;
#else
  constexpr int kReaderSections = 20000;
  constexpr int kWriterSections = 4000;
#endif
  constexpr int kReaders = 6;
  constexpr int kWriters = 3;
  CreatedLock created;
  ReaderWriterLock& lock = created.lock;
  std::atomic<int> readersInside{0};
  std::atomic<int> writersInside{0};
  std::atomic<int> violations{0};
  std::atomic<int> completed{0};
  // Protected by the lock under test and nothing else; readers load it and writers change it
  // inside their sections.
  int64_t guarded = 0;
  std::atomic<int64_t> readSum{0};

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < kReaderSections; ++i) {
        zel::ReadGuard read(lock);
        int inside = ++readersInside;
        // A reader announces itself before it looks for writers, and a writer does the same the
        // other way round. If two sections overlap, at least one of them therefore sees the other.
        if (writersInside.load() != 0 || inside > kReaders) ++violations;
        readSum += guarded;
        // Lowered while the guard still holds the lock. Done after leaving, it could make the next
        // writer count a reader that is already gone.
        --readersInside;
        ++completed;
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < kWriterSections; ++i) {
        zel::WriteGuard write(lock);
        if (++writersInside != 1 || readersInside.load() != 0) ++violations;
        ++guarded;
        --writersInside;
        ++completed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(violations.load(), 0);
  // With the larger numbers this is 6 * 20000 + 3 * 4000 = 132000 sections; a lost wake-up would
  // hang the joins above instead of giving a smaller count.
  EXPECT_EQ(completed.load(), kReaders * kReaderSections + kWriters * kWriterSections);
  // Increments from overlapping writers could get lost, which would leave less than 12000 here, or
  // 1200 with the smaller numbers.
  EXPECT_EQ(guarded, kWriters * kWriterSections);
  // The sum depends on how the threads interleave, so only its lower bound can be stated.
  EXPECT_GE(readSum.load(), 0);
  EXPECT_EQ(lock.counters(), (LockCounters{0, 0, 0}));
}

}  // namespace
