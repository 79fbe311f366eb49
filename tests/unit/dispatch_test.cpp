// Deliveries through the receive procedure: routing by class and id, subscription order,
// processing results, message data, failures that must not cross into Corvid, concurrent
// deliveries against subscribe and unsubscribe, and a delivery that allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "access/variant_values.h"
#include "bridge/dispatch.h"
#include "bridge/hdcorvid_plugin.h"
#include "sim/host.h"
#include "sim/structures.h"
#include "sim/subscriber.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
namespace result = zel::result;

// Deliver uses this size by default along with null data, so a test without message data still
// sends the size that marks a serialized structure.
constexpr uint32_t kSerialized = 0xFFFFFFFFu;

// Sets the processing result to value through the view.
sim::RecordingSubscriber::Action Sets(int32_t value) {
  // The value is captured by copy because the action is usually kept by a subscriber and runs
  // after Sets has returned.
  return [value](const MessageKey&, IPropertyContainer* view) {
    zel::Variant number{};
    hdcorvid::SetInt32(number, value);
    EXPECT_EQ(view->SetValue("CorvidProcessingEventResult", &number), result::kNoError);
  };
}

// Gives each test its own simulated host and plug-in. Subscribers are locals of the test body and
// are gone before TearDown runs, so a test has to unsubscribe each one itself; otherwise the
// plug-in would be left with a pointer to a destroyed object.
class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = testsupport::CreatePlugin(host_);
    ASSERT_NE(plugin_, nullptr);
  }

  void TearDown() override {
    // Zero means the reference from CreatePlugin was the last one. The balance check has to come
    // after this, because a plug-in that is still alive may hold on to what it took from the host.
    EXPECT_EQ(plugin_->Release(), 0u);
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
  }

  void Subscribe(sim::RecordingSubscriber& subscriber, const std::vector<MessageKey>& keys) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test body still
    // runs on after a refused subscription.
    ASSERT_EQ(plugin_->Subscribe(&subscriber, static_cast<uint32_t>(keys.size()), keys.data()),
              result::kNoError);
  }

  int32_t Deliver(uint32_t messageClass, uint32_t messageId, const void* data = nullptr,
                  uint32_t size = kSerialized) {
    // Goes through the simulated Corvid, which looks for a receiver of the class first and answers
    // kNoReceiver when there is none. Tests that want to get past that step call
    // hdcorvid::Dispatch or ReceiveProcedure directly.
    return host_.corvid.Deliver(messageClass, messageId, nullptr, data, size);
  }

  // The cast is unchecked and relies on CreatePlugin handing out an HdCorvidPlugin. Tests need the
  // concrete type to reach its lock and to call Dispatch.
  hdcorvid::HdCorvidPlugin& plugin() { return *static_cast<hdcorvid::HdCorvidPlugin*>(plugin_); }

  sim::Host host_;
  hdcorvid::IMessageSubscription* plugin_ = nullptr;
};

// A value counts only when the matching flag is true; the zeros beside a false flag are filler.
struct ResultCase {
  const char* name;
  bool firstSets, secondSets;
  int32_t firstValue, secondValue;
  int32_t expected;
};

// A silent subscriber leaves an earlier result alone: when the first sets 5 and the second sets
// nothing, the delivery answers 5, not 0.
TEST_F(Dispatch, SubscribersRunInSubscriptionOrderAndTheLastResultSetWins) {
  const std::vector<ResultCase> cases = {
      {"nobody sets a result", false, false, 0, 0, 0},
      {"both set it: the second wins", true, true, 5, 7, 7},
      {"only the first sets it", true, false, 5, 0, 5},
      {"a negative result travels unchanged", true, true, 5, -3, -3},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> order;
    sim::RecordingSubscriber first([&](const MessageKey& key, IPropertyContainer* view) {
      order.push_back(1);
      if (c.firstSets) Sets(c.firstValue)(key, view);
    });
    sim::RecordingSubscriber second([&](const MessageKey& key, IPropertyContainer* view) {
      order.push_back(2);
      if (c.secondSets) Sets(c.secondValue)(key, view);
    });
    Subscribe(first, {{3, 4}});
    Subscribe(second, {{3, 4}});
    EXPECT_EQ(Deliver(3, 4), c.expected);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_EQ(first.Views().size(), 1u);
    // Both subscribers were handed the same view object, which is how the second can override what
    // the first has set. The comparison stands before the second delivery, while each list still
    // has one entry.
    EXPECT_EQ(first.Views(), second.Views());
    std::vector<MessageKey> received = second.Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].messageClass, 3u);
    EXPECT_EQ(received[0].messageId, 4u);
    // Each delivery starts again from 0.
    order.clear();
    EXPECT_EQ(Deliver(3, 4), c.expected);
    // The subscribers belong to this round of the loop, so both must be out before the round ends
    // and destroys them.
    EXPECT_EQ(plugin_->Unsubscribe(&first), result::kNoError);
    EXPECT_EQ(plugin_->Unsubscribe(&second), result::kNoError);
  }
}

TEST_F(Dispatch, OnlyTheSubscribedKeyIsDelivered) {
  sim::RecordingSubscriber subscriber(Sets(9));
  Subscribe(subscriber, {{3, 4}});
  // Class 3 has a receiver, so the message gets as far as the plug-in, and a key nobody subscribed
  // to counts as success there.
  EXPECT_EQ(Deliver(3, 5), result::kNoError);
  EXPECT_EQ(subscriber.ReceivedCount(), 0u);
  EXPECT_EQ(Deliver(4, 4), sim::kNoReceiver);  // class 4 is not registered with Corvid
  // Calling Dispatch directly skips Corvid's class registration, so the plug-in's own lookup is
  // what has to find nothing for class 4.
  EXPECT_EQ(hdcorvid::Dispatch(plugin(), {4, 4}, nullptr, nullptr), result::kNoError);
  EXPECT_EQ(subscriber.ReceivedCount(), 0u);
  // Shows that the subscriber was reachable all along, which gives the zero counts above their
  // meaning.
  EXPECT_EQ(Deliver(3, 4), 9);
  EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
}

// The data is a serialized structure only when its size reads 0xFFFFFFFF.
TEST_F(Dispatch, SubscribersReadTheMessageDataOnlyWhenItIsSerialized) {
  // The only field, n, sits directly behind the header, and the buffer below is the header plus
  // four bytes, just enough for the int32 41. Descriptor and data use the same 0x100.
  sim::StructureType type({{4, "n", sim::kStructureHeaderSize}});
  host_.corvid.SetStructureDescriptor(0x100, type.descriptor());
  sim::SerializedStructure data(0x100, sim::kStructureHeaderSize + 4);
  data.Put<int32_t>(sim::kStructureHeaderSize, 41);
  std::vector<zel::ResultCode> reads;
  std::vector<int32_t> values;
  sim::RecordingSubscriber reader([&](const MessageKey&, IPropertyContainer* view) {
    zel::Variant value{};
    reads.push_back(view->GetValue(ZEL_WIDE("n"), &value));
    // -1 stands for a read that produced no int32, so reads and values stay in step with one entry
    // each per delivery.
    values.push_back(value.tag == zel::variant_tag::kInt32 ? hdcorvid::Int32Of(value) : -1);
    hdcorvid::DestroyVariant(value);
  });
  Subscribe(reader, {{3, 4}});
  EXPECT_EQ(Deliver(3, 4, data.data(), kSerialized), result::kNoError);
  // The buffer is the same valid one as before and only the size differs, so the failed reads come
  // from the size alone. The delivery still succeeds, since a subscriber's failed read is not a
  // failure of the delivery.
  EXPECT_EQ(Deliver(3, 4, data.data(), 12), result::kNoError);
  EXPECT_EQ(Deliver(3, 4, data.data(), 0), result::kNoError);
  EXPECT_EQ(reads, (std::vector<zel::ResultCode>{result::kNoError, result::kUnspecifiedError,
                                                 result::kUnspecifiedError}));
  EXPECT_EQ(values, (std::vector<int32_t>{41, -1, -1}));
  EXPECT_EQ(plugin_->Unsubscribe(&reader), result::kNoError);
}

TEST_F(Dispatch, AKeyListedTwiceIsDeliveredTwiceWithOneView) {
  int32_t calls = 0;
  // The counter is raised before it is set as the result: the first call sets 1, the second 2. An
  // answer of 2 therefore shows that both calls ran.
  sim::RecordingSubscriber subscriber(
      [&](const MessageKey& key, IPropertyContainer* view) { Sets(++calls)(key, view); });
  Subscribe(subscriber, {{3, 4}, {3, 4}});
  EXPECT_EQ(Deliver(3, 4), 2);
  std::vector<const void*> views = subscriber.Views();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0], views[1]);
  // Unsubscribe names the subscriber and not a key, so one call is made for both entries.
  EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
}

TEST_F(Dispatch, AReceiverWithoutAPluginAnswersUnexpected) {
  corvid::CorvidObject* stranger = host_.corvid.MakeObject();
  // The object is new and was never given a plug-in as context, so the procedure is called on it
  // directly.
  EXPECT_EQ(hdcorvid::ReceiveProcedure(stranger, 3, 4, 0, nullptr, 0, nullptr, kSerialized),
            result::kUnexpected);
  host_.corvid.ClearCalls();
}

// One way of making the receiver's context come back null; arrange is applied just before the
// delivery of its round.
struct NoContextCase {
  const char* name;
  std::function<void(sim::Corvid&)> arrange;
};

// The plug-in's own receiver, after one delivery, whose context yields null: the delivery
// answers without waiting for the plug-in's lock, which another thread holds exclusively.
TEST_F(Dispatch, AReceiverWithoutContextAnswersUnexpectedWithoutTheLock) {
  sim::RecordingSubscriber subscriber(Sets(9));
  Subscribe(subscriber, {{3, 4}});
  ASSERT_EQ(Deliver(3, 4), 9);
  void* const context = host_.corvid.PointerProperty("object1", corvid::kReceiverContextProperty);
  ASSERT_NE(context, nullptr);
  const NoContextCase cases[] = {
      {"context property null",
       [](sim::Corvid& simulated) {
         simulated.SetPointerProperty("object1", corvid::kReceiverContextProperty, nullptr);
       }},
      {"its read fails",
       [](sim::Corvid& simulated) {
         // Nothing here takes this failure back, yet the last delivery of the test expects 9, so
         // the test counts on the round's one read using it up.
         simulated.FailOperation("ReadPointerProperty", result::kNotFound);
       }},
  };
  for (const NoContextCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(host_.corvid);
    std::promise<int32_t> answer;
    std::future<int32_t> answered = answer.get_future();
    // Declared outside the guarded block so that the join comes after the lock is released. If the
    // delivery did wait for the lock, joining inside the block would hang forever; this way the
    // thread can finish and the test fails on answeredWhileHeld.
    std::thread corvidThread;
    bool answeredWhileHeld = false;
    zel::LockCounters whileHeld{};
    {
      zel::WriteGuard subscribing(plugin().lock());
      corvidThread = std::thread([&] { answer.set_value(Deliver(3, 4)); });
      // The ten seconds are only an upper limit: a delivery that does not wait for the lock ends
      // this at once.
      answeredWhileHeld = answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      whileHeld = plugin().lock().counters();
    }
    corvidThread.join();
    EXPECT_TRUE(answeredWhileHeld);
    EXPECT_EQ(whileHeld.waitingReaders, 0);
    EXPECT_EQ(answered.get(), result::kUnexpected);
    // The one call is from the delivery made before the loop.
    EXPECT_EQ(subscriber.ReceivedCount(), 1u);
    EXPECT_EQ(plugin().lock().counters().state, 0);
    // Puts the saved context back, so the next round and the final delivery start from a working
    // receiver.
    host_.corvid.SetPointerProperty("object1", corvid::kReceiverContextProperty, context);
  }
  EXPECT_EQ(Deliver(3, 4), 9);
  EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
}

// The refused call adds no key and takes no reference; the first subscription still delivers.
TEST_F(Dispatch, ARefusedSecondSubscribeLeavesTheFirstDelivering) {
  sim::RecordingSubscriber subscriber(Sets(9));
  Subscribe(subscriber, {{3, 4}});
  const MessageKey again[] = {{3, 4}, {3, 5}};
  EXPECT_EQ(plugin_->Subscribe(&subscriber, 2, again), result::kUnspecifiedError);
  // One reference is the test's own and one the plug-in's. Had the refused call kept another, this
  // would read 3.
  EXPECT_EQ(subscriber.References(), 2);
  EXPECT_EQ(Deliver(3, 4), 9);
  EXPECT_EQ(Deliver(3, 5), result::kNoError);
  EXPECT_EQ(subscriber.ReceivedCount(), 1u);
  EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
  // With its last subscriber gone, class 3 has no receiver any more, so the answer is kNoReceiver,
  // whereas {3, 5} above still reached the plug-in and gave kNoError.
  EXPECT_EQ(Deliver(3, 4), sim::kNoReceiver);
  EXPECT_EQ(subscriber.ReceivedCount(), 1u);
  EXPECT_EQ(subscriber.References(), 1);
}

TEST_F(Dispatch, ASubscribersExceptionBecomesItsResultAndLeavesTheLockFree) {
  const std::vector<std::pair<std::function<void()>, zel::ResultCode>> throwers = {
      {[] { throw std::bad_alloc(); }, result::kOutOfMemory},
      {[] { throw std::runtime_error("subscriber failed"); }, result::kUnknownException},
      {[] { throw 42; }, result::kUnknownException},
  };
  for (const auto& thrower : throwers) {
    // Subscribed after the throwing one, so its count of 0 shows that the exception ended the
    // delivery before its turn.
    sim::RecordingSubscriber later(Sets(1));
    sim::RecordingSubscriber throwing(
        [&](const MessageKey&, IPropertyContainer*) { thrower.first(); });
    Subscribe(throwing, {{3, 4}});
    Subscribe(later, {{3, 4}});
    EXPECT_EQ(Deliver(3, 4), thrower.second);
    EXPECT_EQ(later.ReceivedCount(), 0u);
    // Checked ahead of Unsubscribe, which needs the lock and could not get it while a reader was
    // still counted inside.
    EXPECT_EQ(plugin().lock().counters().state, 0);
    EXPECT_EQ(plugin_->Unsubscribe(&throwing), result::kNoError);
    EXPECT_EQ(plugin_->Unsubscribe(&later), result::kNoError);
  }
}

// Readers stay subscribed the whole time and must see every delivery; a toggling
// subscriber must never be reached once its Unsubscribe has returned.
TEST_F(Dispatch, ConcurrentDeliveriesMeetSubscribeAndUnsubscribe) {
#if defined(_WIN32)
  constexpr int kDeliveries = 300;
  constexpr int kToggles = 60;
#else
  constexpr int kDeliveries = 3000;
  constexpr int kToggles = 400;
#endif
  constexpr int kThreads = 4;
  // Besides counting deliveries, this subscriber keeps class 3 registered. Without it, each
  // Unsubscribe of the toggled one could leave Corvid without a receiver, and the threads would
  // see kNoReceiver as an unexpected result.
  sim::RecordingSubscriber steady;
  Subscribe(steady, {{3, 4}});
  std::atomic<bool> toggledOut{true};
  std::atomic<int> lateDeliveries{0};
  sim::RecordingSubscriber toggled([&](const MessageKey&, IPropertyContainer*) {
    if (toggledOut.load()) ++lateDeliveries;
  });
  std::atomic<int> unexpectedResults{0};
  std::vector<std::thread> corvidThreads;
  for (int t = 0; t < kThreads; ++t) {
    corvidThreads.emplace_back([&] {
      for (int i = 0; i < kDeliveries; ++i) {
        if (Deliver(3, 4) != result::kNoError) ++unexpectedResults;
      }
    });
  }
  std::thread host([&] {
    const MessageKey key{3, 4};
    for (int i = 0; i < kToggles; ++i) {
      // Cleared before Subscribe, because a delivery may reach the subscriber before that call
      // returns. It is set again only after Unsubscribe has returned, so a call that finds it true
      // has come too late.
      toggledOut = false;
      if (plugin_->Subscribe(&toggled, 1, &key) != result::kNoError) ++unexpectedResults;
      std::this_thread::yield();
      if (plugin_->Unsubscribe(&toggled) != result::kNoError) ++unexpectedResults;
      toggledOut = true;
    }
  });
  for (std::thread& thread : corvidThreads) thread.join();
  host.join();
  EXPECT_EQ(unexpectedResults.load(), 0);
  EXPECT_EQ(lateDeliveries.load(), 0);
  // Every thread has been joined, so the count is final: 4 times 3000 makes 12000, or 1200 with
  // the smaller Windows count.
  EXPECT_EQ(steady.ReceivedCount(), static_cast<size_t>(kThreads * kDeliveries));
  EXPECT_EQ(plugin().lock().counters().state, 0);
  EXPECT_EQ(plugin_->Unsubscribe(&steady), result::kNoError);
}

#if !defined(_WIN32)
namespace testing_platform = zel::platform::testing;

TEST_F(Dispatch, AFailedWaitOfTheReadGuardReturnsItsResult) {
  sim::RecordingSubscriber subscriber(Sets(9));
  Subscribe(subscriber, {{3, 4}});
  int32_t delivered = 0;
  {
    zel::WriteGuard subscribing(plugin().lock());
    // Armed once the write guard is held, so that it meets the delivery's wait and not the guard's
    // own entry.
    testing_platform::FailSemaphoreWait(1, static_cast<int>(zel::platform::WaitOutcome::kAbandoned),
                                        0);
    std::thread corvidThread([&] { delivered = Deliver(3, 4); });
    // Joining while the lock is still held works here because the failed wait sends the delivery
    // back without the lock.
    corvidThread.join();
    testing_platform::FailSemaphoreWait(0, 0, 0);
  }
  EXPECT_EQ(delivered, result::kWaitAbandoned);
  EXPECT_EQ(subscriber.ReceivedCount(), 0u);
  // The delivery that gave up must not count as a reader, or the lock would stay occupied after
  // the guard is gone.
  EXPECT_EQ(plugin().lock().counters().state, 0);
  EXPECT_EQ(Deliver(3, 4), 9);
  EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
}

// Neither the module's heap nor the host allocator serves a block during a delivery.
TEST_F(Dispatch, ADeliveryAllocatesNothing) {
  std::vector<std::unique_ptr<sim::RecordingSubscriber>> subscribers;
  for (int i = 0; i < 8; ++i) {
    // Each subscriber has its own heap block, so its address stays the same when the vector grows;
    // the plug-in keeps working with that address.
    subscribers.push_back(std::make_unique<sim::RecordingSubscriber>());
    Subscribe(*subscribers.back(), {{3, 4}, {3, 5}});
  }
  // Both counts are taken after all subscribing is done, so only the two deliveries below fall
  // between the readings.
  uint64_t heapBefore = testing_platform::HeapAllocationCount();
  uint64_t hostBefore = host_.allocator.AllocateCalls();
  EXPECT_EQ(hdcorvid::Dispatch(plugin(), {3, 4}, nullptr, nullptr), result::kNoError);
  // Nobody subscribed to {3, 6}, so the path that finds no subscriber is measured too.
  EXPECT_EQ(hdcorvid::Dispatch(plugin(), {3, 6}, nullptr, nullptr), result::kNoError);
  EXPECT_EQ(testing_platform::HeapAllocationCount(), heapBefore);
  EXPECT_EQ(host_.allocator.AllocateCalls(), hostBefore);
  // The last of the eight was reached exactly once, so the measured delivery went through the
  // whole list.
  EXPECT_EQ(subscribers[7]->ReceivedCount(), 1u);
  for (auto& subscriber : subscribers) {
    EXPECT_EQ(plugin_->Unsubscribe(subscriber.get()), result::kNoError);
  }
}
#endif

}  // namespace
