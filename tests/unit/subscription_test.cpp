// Subscribe and Unsubscribe through the plug-in's interface, against the simulated Corvid:
// the routing table, the handler registrations, the subscriber's references, and the
// all-or-nothing rule under failed registrations, failed allocations and failed waits.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/hdcorvid_plugin.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using hdcorvid::IMessageSubscriber;
using hdcorvid::MessageKey;
using Calls = std::vector<std::string>;
namespace result = zel::result;

// Builds the call log entry of a registration. The tests compare whole call lists as text, so it
// must match the simulator's wording exactly, with the class as an unsigned decimal:
// Add(0x80000000u) contains 2147483648.
std::string Add(uint32_t messageClass) {
  return "object1.AddMessageHandler(" + std::to_string(messageClass) + ", 0, root, 0, 0, 0, 0)";
}
std::string Remove(uint32_t messageClass) {
  return "object1.RemoveMessageHandler(" + std::to_string(messageClass) + ", root)";
}

// Expected content of one key. Order and repetition of the pointers both count, because a
// subscriber that names a key twice is listed under it twice.
struct Routed {
  MessageKey key;
  std::vector<const IMessageSubscriber*> subscribers;
};

class Subscriptions : public ::testing::Test {
 protected:
  // Clears the log after the creation, so that the call lists compared in the tests begin with the
  // tests' own calls.
  void SetUp() override {
    plugin_ = testsupport::CreatePlugin(host_);
    ASSERT_NE(plugin_, nullptr);
    host_.corvid.ClearCalls();
  }

  // The plug-in has to go first. Some tests end with subscribers still subscribed, and only the
  // plug-in's release gives their references back, so a check of the host or of the counts before
  // it would fail.
  void TearDown() override {
    ReleasePlugin();
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    for (sim::RecordingSubscriber* s : {&first_, &second_, &third_}) {
      EXPECT_EQ(s->References(), 1);
      EXPECT_TRUE(s->Errors().empty());
    }
  }

  // Can be called twice: the pointer is nulled, so TearDown does nothing after a test that
  // released the plug-in itself. The expected 0 means that the fixture held the last reference.
  void ReleasePlugin() {
    if (plugin_ == nullptr) return;
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
  }

  zel::ResultCode Subscribe(IMessageSubscriber* subscriber, const std::vector<MessageKey>& keys) {
    return plugin_->Subscribe(subscriber, static_cast<uint32_t>(keys.size()), keys.data());
  }

  // static_cast checks nothing at run time, so this relies on CreatePlugin returning an
  // HdCorvidPlugin.
  const hdcorvid::RoutingTable& routing() const {
    return static_cast<hdcorvid::HdCorvidPlugin*>(plugin_)->routing();
  }

  // The routing table holds exactly these keys (over classCount classes) in this order.
  void ExpectRouting(const std::vector<Routed>& expected, size_t classCount) const {
    // Compares the number of classes and then looks up each expected key. A test that must rule
    // out another id of a listed class asks Find for it itself, as is done for {5, 1} below.
    EXPECT_EQ(routing().ClassCount(), classCount);
    for (const Routed& routed : expected) {
      SCOPED_TRACE("key " + std::to_string(routed.key.messageClass) + "/" +
                   std::to_string(routed.key.messageId));
      const auto* found = routing().Find(routed.key);
      // Protects the dereference that follows. A fatal assertion leaves only this helper; the
      // calling test goes on.
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(std::vector<const IMessageSubscriber*>(found->begin(), found->end()),
                routed.subscribers);
    }
  }

  sim::Host host_;
  hdcorvid::IMessageSubscription* plugin_ = nullptr;
  sim::RecordingSubscriber first_, second_, third_;
};

struct SubscribeCase {
  const char* name;
  std::vector<MessageKey> keys;
  uint64_t failingAdd;  // the n-th AddMessageHandler fails; 0: none
  zel::ResultCode expected;
  Calls subscribeCalls;
  std::vector<MessageKey> routedKeys;  // one occurrence each, in order
  // Separate from the number of routed keys because keys can share a class: {0x80000000, 2},
  // {0x80000000, 1} and {7, 0xFFFFFFFF} are three keys in 2 classes.
  size_t classCount;
  Calls unsubscribeCalls;  // when the subscriber ends up listed
};

// The rows share one plug-in and one subscriber, so each has to end with an empty table, one
// reference and no registered handler, or the next row starts from a wrong state.
TEST_F(Subscriptions, SubscribeThenUnsubscribeOneSubscriber) {
  const std::vector<SubscribeCase> cases = {
      {"no keys: nothing is stored", {}, 0, result::kNoError, {}, {}, 0, {}},
      {"one key", {{1, 1}}, 0, result::kNoError, {Add(1)}, {{1, 1}}, 1, {Remove(1)}},
      {"one key twice: two occurrences, one registration",
       {{1, 1}, {1, 1}},
       0,
       result::kNoError,
       {Add(1)},
       {{1, 1}, {1, 1}},
       1,
       {Remove(1)}},
      {"two ids of one class, and a class compared unsigned",
       {{0x80000000u, 2}, {0x80000000u, 1}, {7, 0xFFFFFFFFu}},
       0,
       result::kNoError,
       {Add(0x80000000u), Add(7)},
       {{0x80000000u, 2}, {0x80000000u, 1}, {7, 0xFFFFFFFFu}},
       2,
       {Remove(0x80000000u), Remove(7)}},
      {"the second class is refused: the first is unregistered, the third never tried",
       {{1, 1}, {2, 1}, {3, 1}},
       2,
       result::kUnspecifiedError,
       {Add(1), Add(2), Remove(1)},
       {},
       0,
       {}},
      {"the only class is refused: no unregistration",
       {{4, 4}},
       1,
       result::kUnspecifiedError,
       {Add(4)},
       {},
       0,
       {}},
      {"a refusal after a known class keeps nothing of the call",
       {{1, 1}, {1, 2}, {2, 1}},
       2,
       result::kUnspecifiedError,
       {Add(1), Add(2), Remove(1)},
       {},
       0,
       {}},
  };
  for (const SubscribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    host_.corvid.ClearCalls();
    if (c.failingAdd != 0) {
      // The injected code differs from the expected one on purpose: the simulator answers
      // kNotFound, the caller gets kUnspecifiedError. With failingAdd 2 and classes 1, 2, 3,
      // Add(1) succeeds, Add(2) fails, Remove(1) undoes the first, and class 3 is not reached.
      host_.corvid.FailOperation("AddMessageHandler", result::kNotFound, c.failingAdd);
    }
    EXPECT_EQ(Subscribe(&first_, c.keys), c.expected);
    EXPECT_EQ(host_.corvid.Calls(), c.subscribeCalls);
    // Folds the flat key list into one entry per distinct key: {1, 1}, {1, 1} becomes a single
    // entry that lists first_ twice.
    std::vector<Routed> routed;
    for (const MessageKey& key : c.routedKeys) {
      bool seen = false;
      for (Routed& r : routed) {
        if (r.key.messageClass == key.messageClass && r.key.messageId == key.messageId) {
          r.subscribers.push_back(&first_);
          seen = true;
        }
      }
      if (!seen) routed.push_back({key, {&first_}});
    }
    ExpectRouting(routed, c.classCount);
    bool listed = !c.routedKeys.empty();
    // A subscription costs one reference however many keys it has; the row with the doubled key
    // also expects 2.
    EXPECT_EQ(first_.References(), listed ? 2 : 1);

    host_.corvid.ClearCalls();
    // Rows that stored nothing, by an empty key list or by a refusal, find no subscription to
    // remove and get the error.
    EXPECT_EQ(plugin_->Unsubscribe(&first_), listed ? result::kNoError : result::kUnspecifiedError);
    EXPECT_EQ(host_.corvid.Calls(), c.unsubscribeCalls);
    EXPECT_EQ(routing().ClassCount(), 0u);
    EXPECT_EQ(first_.References(), 1);
    // Asks the simulator for its registered handlers, which also catches one left behind that the
    // table no longer knows.
    EXPECT_TRUE(host_.corvid.HandlerClasses("object1").empty());
  }
}

// The second call names a different class, so a registration made before the refusal would show up
// in the call log.
TEST_F(Subscriptions, ASecondSubscribeIsRefusedAndLeavesTheFirstInPlace) {
  ASSERT_EQ(Subscribe(&first_, {{1, 1}}), result::kNoError);
  host_.corvid.ClearCalls();
  EXPECT_EQ(Subscribe(&first_, {{2, 2}}), result::kUnspecifiedError);
  EXPECT_TRUE(host_.corvid.Calls().empty());
  ExpectRouting({{{1, 1}, {&first_}}}, 1);
  EXPECT_EQ(first_.References(), 2);
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kNoError);
}

// The key count is looked at before the pointers: a null subscriber with one key is an invalid
// argument, while the same null with a count of 0 succeeds. That success stores nothing, hence the
// failing Unsubscribe at the end.
TEST_F(Subscriptions, NullSubscriberOrKeysAreRefusedUnlessThereAreNoKeys) {
  const MessageKey key{1, 1};
  EXPECT_EQ(plugin_->Subscribe(nullptr, 1, &key), result::kInvalidArgument);
  EXPECT_EQ(plugin_->Subscribe(&first_, 1, nullptr), result::kInvalidArgument);
  EXPECT_EQ(plugin_->Subscribe(nullptr, 0, nullptr), result::kNoError);
  EXPECT_EQ(plugin_->Subscribe(&first_, 0, nullptr), result::kNoError);
  EXPECT_TRUE(host_.corvid.Calls().empty());
  EXPECT_EQ(routing().ClassCount(), 0u);
  EXPECT_EQ(first_.References(), 1);
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kUnspecifiedError);
  EXPECT_EQ(plugin_->Unsubscribe(nullptr), result::kUnspecifiedError);
}

// Registrations go by class and not by key, so ids 1 and 2 of class 5 need a single
// AddMessageHandler.
TEST_F(Subscriptions, AClassIsRegisteredWhileAnySubscriberHasIt) {
  ASSERT_EQ(Subscribe(&first_, {{5, 1}}), result::kNoError);
  ASSERT_EQ(Subscribe(&second_, {{5, 2}}), result::kNoError);
  EXPECT_EQ(host_.corvid.Calls(), Calls{Add(5)});
  host_.corvid.ClearCalls();
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kNoError);
  // second_ still uses class 5, so the handler must stay; removing it here would cut off second_.
  EXPECT_TRUE(host_.corvid.Calls().empty());
  ExpectRouting({{{5, 2}, {&second_}}}, 1);
  EXPECT_EQ(routing().Find({5, 1}), nullptr);
  EXPECT_EQ(plugin_->Unsubscribe(&second_), result::kNoError);
  EXPECT_EQ(host_.corvid.Calls(), Calls{Remove(5)});
}

TEST_F(Subscriptions, SubscribersOfAKeyStayInSubscriptionOrder) {
  ASSERT_EQ(Subscribe(&first_, {{1, 1}}), result::kNoError);
  ASSERT_EQ(Subscribe(&second_, {{1, 1}, {2, 2}}), result::kNoError);
  ASSERT_EQ(Subscribe(&third_, {{1, 1}}), result::kNoError);
  ExpectRouting({{{1, 1}, {&first_, &second_, &third_}}, {{2, 2}, {&second_}}}, 2);
  host_.corvid.ClearCalls();
  EXPECT_EQ(plugin_->Unsubscribe(&second_), result::kNoError);
  // Class 1 keeps two subscribers and stays registered; second_ was the only one in class 2.
  EXPECT_EQ(host_.corvid.Calls(), Calls{Remove(2)});
  ExpectRouting({{{1, 1}, {&first_, &third_}}}, 1);
  ASSERT_EQ(Subscribe(&second_, {{1, 1}}), result::kNoError);
  // A returning subscriber joins at the end and does not get its old middle place back.
  ExpectRouting({{{1, 1}, {&first_, &third_, &second_}}}, 1);
}

// Releases the plug-in with both subscriptions in place. The five keys name three classes, which
// gives three removals, and these have to come before the object is disposed of. TearDown then
// checks that the subscribers' references are back.
TEST_F(Subscriptions, ReleasingThePluginRemovesEveryClassOnceAndEveryReference) {
  ASSERT_EQ(Subscribe(&first_, {{1, 1}, {2, 1}, {1, 1}}), result::kNoError);
  ASSERT_EQ(Subscribe(&second_, {{2, 2}, {3, 3}}), result::kNoError);
  host_.corvid.ClearCalls();
  ReleasePlugin();
  EXPECT_EQ(host_.corvid.Calls(),
            (Calls{Remove(1), Remove(2), Remove(3), "object1.DisposeObject()"}));
}

TEST_F(Subscriptions, ARefusedUnregistrationStillTakesTheClassOut) {
  ASSERT_EQ(Subscribe(&first_, {{1, 1}}), result::kNoError);
  host_.corvid.FailOperation("RemoveMessageHandler", result::kNotFound);
  // The caller sees success although RemoveMessageHandler was refused: the refusal neither reaches
  // the caller nor keeps the class in the table.
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kNoError);
  EXPECT_EQ(routing().ClassCount(), 0u);
  EXPECT_EQ(first_.References(), 1);
  host_.corvid.ClearCalls();
  // The class is new again for the next subscriber.
  ASSERT_EQ(Subscribe(&second_, {{1, 2}}), result::kNoError);
  // Had the table kept class 1, this Subscribe would have found it known and made no
  // AddMessageHandler call.
  EXPECT_EQ(host_.corvid.Calls(), Calls{Add(1)});
  EXPECT_EQ(plugin_->Unsubscribe(&second_), result::kNoError);
}

#if !defined(_WIN32)
namespace testing_platform = zel::platform::testing;

// Every heap block of a Subscribe in turn fails; each failure leaves everything as before.
TEST_F(Subscriptions, EachFailedAllocationLeavesTheRegistryAsBefore) {
  // Gives the failures something to preserve. The keys of first_ then join an existing key, add
  // new classes and repeat a key within one call.
  ASSERT_EQ(Subscribe(&second_, {{1, 1}}), result::kNoError);
  const std::vector<MessageKey> keys = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {1, 1}};
  // Taken once second_ and the keys exist, so a difference later can only come from a failed
  // Subscribe.
  int64_t blocksBefore = testing_platform::OutstandingHeapBlocks();
  uint64_t failures = 0;
  // Has no upper bound: the loop ends at the first nth that exceeds the number of allocations
  // Subscribe makes, because then nothing fails.
  for (uint64_t nth = 1;; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    host_.corvid.ClearCalls();
    testing_platform::FailHeapAllocation(nth);
    zel::ResultCode subscribed = Subscribe(&first_, keys);
    // Has to come before the break. In the successful round the armed failure was not used up and
    // would otherwise hit a later allocation.
    testing_platform::FailHeapAllocation(0);
    if (subscribed == result::kNoError) break;
    ++failures;
    EXPECT_EQ(subscribed, result::kUnspecifiedError);
    ExpectRouting({{{1, 1}, {&second_}}}, 1);
    // Classes 2 and 3 may already have been registered when the allocation failed; only class 1 of
    // second_ may remain.
    EXPECT_EQ(host_.corvid.HandlerClasses("object1"), std::vector<uint32_t>{1});
    EXPECT_EQ(first_.References(), 1);
    EXPECT_EQ(testing_platform::OutstandingHeapBlocks(), blocksBefore);
  }
  // Without this, the test would pass in its first round if the injected failure had no effect.
  EXPECT_GT(failures, 5u);
  // first_ appears twice because its list names {1, 1} twice, and behind second_, which subscribed
  // earlier.
  ExpectRouting({{{1, 1}, {&second_, &first_, &first_}}, {{2, 2}, {&first_}}}, 3);
}

// A writer that has to wait and whose wait fails gets 0x8000004B, and the lock goes on.
TEST_F(Subscriptions, AFailedWaitOfTheWriteGuardChangesNothing) {
  auto* plugin = static_cast<hdcorvid::HdCorvidPlugin*>(plugin_);
  zel::ResultCode subscribed = result::kNoError;
  {
    // The read guard held by this thread forces the writer to wait, so the writer needs a thread
    // of its own.
    zel::ReadGuard delivering(plugin->lock());
    testing_platform::FailSemaphoreWait(1, static_cast<int>(zel::platform::WaitOutcome::kAbandoned),
                                        0);
    std::thread writer([&] { subscribed = Subscribe(&first_, {{1, 1}}); });
    // Joined while the read guard is still held, so the writer can only have come back through its
    // failed wait. The join also makes it sound to read subscribed afterwards.
    writer.join();
    testing_platform::FailSemaphoreWait(0, 0, 0);
  }
  EXPECT_EQ(subscribed, result::kUnspecifiedError);
  EXPECT_TRUE(host_.corvid.Calls().empty());
  EXPECT_EQ(first_.References(), 1);
  // With the reader gone the state must be 0 again. The Subscribe that follows shows that a new
  // writer still gets in.
  EXPECT_EQ(plugin->lock().counters().state, 0);
  EXPECT_EQ(Subscribe(&first_, {{1, 1}}), result::kNoError);
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kNoError);
}

// An Unsubscribe whose wait fails gets 0x8000004B and leaves the subscription as it was.
TEST_F(Subscriptions, AFailedWaitOfTheWriteGuardKeepsTheSubscription) {
  auto* plugin = static_cast<hdcorvid::HdCorvidPlugin*>(plugin_);
  ASSERT_EQ(Subscribe(&first_, {{1, 1}, {2, 1}}), result::kNoError);
  host_.corvid.ClearCalls();
  zel::ResultCode unsubscribed = result::kNoError;
  {
    zel::ReadGuard delivering(plugin->lock());
    testing_platform::FailSemaphoreWait(1, static_cast<int>(zel::platform::WaitOutcome::kAbandoned),
                                        0);
    std::thread writer([&] { unsubscribed = plugin_->Unsubscribe(&first_); });
    writer.join();
    testing_platform::FailSemaphoreWait(0, 0, 0);
  }
  EXPECT_EQ(unsubscribed, result::kUnspecifiedError);
  EXPECT_TRUE(host_.corvid.Calls().empty());
  ExpectRouting({{{1, 1}, {&first_}}, {{2, 1}, {&first_}}}, 2);
  EXPECT_EQ(first_.References(), 2);
  EXPECT_EQ(plugin->lock().counters().state, 0);
  // The subscription is still whole after the failure: this second attempt unregisters both
  // classes, in the order in which they were registered.
  EXPECT_EQ(plugin_->Unsubscribe(&first_), result::kNoError);
  EXPECT_EQ(host_.corvid.Calls(), (Calls{Remove(1), Remove(2)}));
}
#endif

}  // namespace
