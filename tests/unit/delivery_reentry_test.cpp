// Subscriber code that calls back into the plug-in from inside one of its deliveries: calls
// on the same plug-in answer 0x8000004F at once, calls on another plug-in work, nested
// deliveries never wait behind a writer, and the last reference let go inside a delivery
// tears the plug-in down only once the outermost delivery has left it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "access/variant_values.h"
#include "bridge/hdcorvid_plugin.h"
#include "hdcorvid/plugin.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/check_reports.h"
#include "tests/support/deadline.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/structured_unwind.h"

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
namespace result = zel::result;

constexpr MessageKey kKey = {0x21, 1};
constexpr MessageKey kNestedKey = {0x21, 2};
constexpr MessageKey kOtherKey = {0x22, 1};
constexpr uint32_t kSerialized = 0xFFFFFFFFu;
constexpr int kDeadlineSeconds = 20;

zel::LockCounters CountersOf(IMessageSubscription* plugin) {
  return static_cast<hdcorvid::HdCorvidPlugin*>(plugin)->lock().counters();
}

void SetResult(IPropertyContainer* view, int32_t value) {
  zel::Variant number{};
  hdcorvid::SetInt32(number, value);
  EXPECT_EQ(view->SetValue("CorvidProcessingEventResult", &number), result::kNoError);
}

// A Subscribe on another thread that must wait for the plug-in's lock; started once the
// lock is held, it is queued when Start returns.
class QueuedWriter {
 public:
  ~QueuedWriter() {
    if (thread_.joinable()) thread_.join();
  }

  void Start(IMessageSubscription* plugin, MessageKey key) {
    plugin_ = plugin;
    key_ = key;
    thread_ = std::thread([this] { result_ = plugin_->Subscribe(&subscriber_, 1, &key_); });
    while (CountersOf(plugin_).waitingWriters == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Once its Subscribe went through, gives the subscription back.
  zel::ResultCode Finish() {
    thread_.join();
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
    return result_;
  }

 private:
  IMessageSubscription* plugin_ = nullptr;
  MessageKey key_{};
  sim::RecordingSubscriber subscriber_;
  zel::ResultCode result_ = 1;
  std::thread thread_;
};

class DeliveryReentry : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = testsupport::CreatePlugin(host_);
    ASSERT_NE(plugin_, nullptr);
  }

  void TearDown() override {
    if (plugin_ != nullptr) {
      EXPECT_EQ(plugin_->Release(), 0u);
    }
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_TRUE(host_.corvid.Errors().empty());
  }

  static void Subscribe(IMessageSubscription* plugin, hdcorvid::IMessageSubscriber& subscriber,
                        MessageKey key) {
    ASSERT_EQ(plugin->Subscribe(&subscriber, 1, &key), result::kNoError);
  }

  int32_t Deliver(MessageKey key) {
    return host_.corvid.Deliver(key.messageClass, key.messageId, nullptr, nullptr, kSerialized);
  }

  sim::Host host_;
  IMessageSubscription* plugin_ = nullptr;
};

// Each call on the delivering plug-in, with and without a writer queued on another thread.
TEST_F(DeliveryReentry, CallsOnTheDeliveringPluginAnswerLockedAtOnce) {
  sim::RecordingSubscriber next;
  sim::RecordingSubscriber newcomer;
  struct Call {
    const char* name;
    std::function<zel::ResultCode(IMessageSubscription*, hdcorvid::IMessageSubscriber* self)> make;
  };
  const Call calls[] = {
      {"Subscribe of another subscriber",
       [&](IMessageSubscription* plugin, hdcorvid::IMessageSubscriber*) {
         return plugin->Subscribe(&newcomer, 1, &kOtherKey);
       }},
      {"Subscribe of itself",
       [](IMessageSubscription* plugin, hdcorvid::IMessageSubscriber* self) {
         return plugin->Subscribe(self, 1, &kOtherKey);
       }},
      {"Unsubscribe of itself",
       [](IMessageSubscription* plugin, hdcorvid::IMessageSubscriber* self) {
         return plugin->Unsubscribe(self);
       }},
      {"Unsubscribe of the next subscriber",
       [&](IMessageSubscription* plugin, hdcorvid::IMessageSubscriber*) {
         return plugin->Unsubscribe(&next);
       }},
  };
  for (const Call& call : calls) {
    for (bool writerQueued : {false, true}) {
      SCOPED_TRACE(std::string(call.name) + (writerQueued ? ", a writer queued" : ""));
      testsupport::CheckReportScope checks;
      QueuedWriter writer;
      std::vector<zel::ResultCode> answers;
      std::vector<int32_t> referencesAround;
      sim::RecordingSubscriber caller([&](const MessageKey&, IPropertyContainer* view) {
        if (writerQueued) writer.Start(plugin_, kOtherKey);
        referencesAround = {caller.References(), next.References(), newcomer.References()};
        // A second call reports nothing more: one report per process and site.
        answers.push_back(call.make(plugin_, &caller));
        answers.push_back(call.make(plugin_, &caller));
        referencesAround.push_back(caller.References());
        referencesAround.push_back(next.References());
        referencesAround.push_back(newcomer.References());
        SetResult(view, 3);
      });
      Subscribe(plugin_, caller, kKey);
      Subscribe(plugin_, next, kKey);
      const size_t nextReceived = next.ReceivedCount();

      testsupport::WithinSeconds(kDeadlineSeconds, [&] { EXPECT_EQ(Deliver(kKey), 3); });
      EXPECT_EQ(answers, (std::vector<zel::ResultCode>{result::kLocked, result::kLocked}));
      EXPECT_EQ(referencesAround, (std::vector<int32_t>{2, 2, 1, 2, 2, 1}));
      EXPECT_EQ(checks.reports(), 1u);
      EXPECT_EQ(next.ReceivedCount(), nextReceived + 1);
      if (writerQueued) {
        EXPECT_EQ(writer.Finish(), result::kNoError);
      }

      // Nothing changed: both still subscribed to what they were, the newcomer not at all.
      EXPECT_EQ(Deliver(kOtherKey), sim::kNoReceiver);
      EXPECT_EQ(caller.ReceivedCount(), 1u);
      EXPECT_EQ(plugin_->Unsubscribe(&newcomer), result::kUnspecifiedError);
      EXPECT_EQ(plugin_->Unsubscribe(&caller), result::kNoError);
      EXPECT_EQ(plugin_->Unsubscribe(&next), result::kNoError);
      EXPECT_EQ(CountersOf(plugin_).state, 0);
    }
  }
}

TEST_F(DeliveryReentry, CallsOnAnotherPluginFromInsideADeliveryWork) {
  testsupport::CheckReportScope checks;
  IMessageSubscription* other = testsupport::CreatePlugin(host_);
  ASSERT_NE(other, nullptr);
  sim::RecordingSubscriber guest;
  std::vector<zel::ResultCode> answers;
  sim::RecordingSubscriber caller([&](const MessageKey&, IPropertyContainer*) {
    answers.push_back(other->Subscribe(&guest, 1, &kOtherKey));
    answers.push_back(other->Unsubscribe(&guest));
    answers.push_back(other->Subscribe(&guest, 1, &kOtherKey));
  });
  Subscribe(plugin_, caller, kKey);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] { Deliver(kKey); });
  EXPECT_EQ(answers, (std::vector<zel::ResultCode>(3, result::kNoError)));
  EXPECT_EQ(Deliver(kOtherKey), result::kNoError);
  EXPECT_EQ(guest.ReceivedCount(), 1u);
  EXPECT_EQ(checks.reports(), 0u);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(guest.References(), 1);
  EXPECT_EQ(plugin_->Unsubscribe(&caller), result::kNoError);
}

// Corvid delivering synchronously from inside a subscriber's call, after a writer queued on
// the plug-in: the inner delivery joins the outer one's hold; the writer goes next.
TEST_F(DeliveryReentry, ANestedDeliveryOfOnePluginJoinsItsOuterHold) {
  QueuedWriter writer;
  zel::LockCounters inner{};
  sim::RecordingSubscriber innerSubscriber([&](const MessageKey&, IPropertyContainer* view) {
    inner = CountersOf(plugin_);
    SetResult(view, 8);
  });
  int32_t innerResult = 0;
  sim::RecordingSubscriber outer([&](const MessageKey&, IPropertyContainer* view) {
    writer.Start(plugin_, kOtherKey);
    innerResult = Deliver(kNestedKey);
    EXPECT_EQ(CountersOf(plugin_).state, 1);
    SetResult(view, 4);
  });
  Subscribe(plugin_, outer, kKey);
  Subscribe(plugin_, innerSubscriber, kNestedKey);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] { EXPECT_EQ(Deliver(kKey), 4); });
  EXPECT_EQ(innerResult, 8);
  EXPECT_EQ(inner.state, 2);
  EXPECT_EQ(inner.waitingWriters, 1);
  EXPECT_EQ(writer.Finish(), result::kNoError);
  EXPECT_EQ(plugin_->Unsubscribe(&outer), result::kNoError);
  EXPECT_EQ(plugin_->Unsubscribe(&innerSubscriber), result::kNoError);
  EXPECT_EQ(CountersOf(plugin_).state, 0);
}

// Deliveries on several threads, each nesting another, while a writer subscribes and
// unsubscribes without pause: no thread ever waits for its own hold, and none is lost.
TEST_F(DeliveryReentry, NestedDeliveriesUnderConcurrentWritersAllComplete) {
  constexpr int kThreads = 4;
  constexpr int kDeliveriesPerThread = 2000;
  std::atomic<int> inner{0};
  sim::RecordingSubscriber innerSubscriber(
      [&](const MessageKey&, IPropertyContainer*) { ++inner; });
  sim::RecordingSubscriber outer(
      [&](const MessageKey&, IPropertyContainer*) { Deliver(kNestedKey); });
  Subscribe(plugin_, outer, kKey);
  Subscribe(plugin_, innerSubscriber, kNestedKey);
  std::atomic<bool> delivering{true};
  testsupport::WithinSeconds(kDeadlineSeconds * 3, [&] {
    std::thread writer([&] {
      sim::RecordingSubscriber passing;
      while (delivering) {
        EXPECT_EQ(plugin_->Subscribe(&passing, 1, &kOtherKey), result::kNoError);
        EXPECT_EQ(plugin_->Unsubscribe(&passing), result::kNoError);
      }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kDeliveriesPerThread; ++i) Deliver(kKey);
      });
    }
    for (std::thread& thread : threads) thread.join();
    delivering = false;
    writer.join();
  });
  EXPECT_EQ(inner.load(), kThreads * kDeliveriesPerThread);
  zel::LockCounters counters = CountersOf(plugin_);
  EXPECT_EQ(counters.state, 0);
  EXPECT_EQ(counters.waitingReaders, 0);
  EXPECT_EQ(counters.waitingWriters, 0);
  EXPECT_EQ(plugin_->Unsubscribe(&outer), result::kNoError);
  EXPECT_EQ(plugin_->Unsubscribe(&innerSubscriber), result::kNoError);
}

// A -> B -> A -> B on one thread, a writer queued on each plug-in on the way in: each lock
// counts its own two holds.
TEST_F(DeliveryReentry, NestedDeliveriesOfTwoPluginsKeepTheirOwnLocks) {
  IMessageSubscription* other = testsupport::CreatePlugin(host_);
  ASSERT_NE(other, nullptr);
  const MessageKey first = {0x31, 1}, second = {0x32, 1}, third = {0x31, 2}, fourth = {0x32, 2};
  QueuedWriter writerOnFirst, writerOnSecond;
  zel::LockCounters innermostFirst{}, innermostSecond{};
  sim::RecordingSubscriber d([&](const MessageKey&, IPropertyContainer*) {
    innermostFirst = CountersOf(plugin_);
    innermostSecond = CountersOf(other);
  });
  sim::RecordingSubscriber c([&](const MessageKey&, IPropertyContainer*) { Deliver(fourth); });
  sim::RecordingSubscriber b([&](const MessageKey&, IPropertyContainer*) {
    writerOnSecond.Start(other, {0x33, 1});
    Deliver(third);
  });
  sim::RecordingSubscriber a([&](const MessageKey&, IPropertyContainer*) {
    writerOnFirst.Start(plugin_, {0x34, 1});
    Deliver(second);
  });
  Subscribe(plugin_, a, first);
  Subscribe(other, b, second);
  Subscribe(plugin_, c, third);
  Subscribe(other, d, fourth);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] { Deliver(first); });
  EXPECT_EQ(d.ReceivedCount(), 1u);
  EXPECT_EQ(innermostFirst.state, 2);
  EXPECT_EQ(innermostFirst.waitingWriters, 1);
  EXPECT_EQ(innermostSecond.state, 2);
  EXPECT_EQ(innermostSecond.waitingWriters, 1);
  EXPECT_EQ(writerOnFirst.Finish(), result::kNoError);
  EXPECT_EQ(writerOnSecond.Finish(), result::kNoError);
  EXPECT_EQ(CountersOf(plugin_).state, 0);
  EXPECT_EQ(CountersOf(other).state, 0);
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(plugin_->Release(), 0u);
  plugin_ = nullptr;
}

// The plug-in lives on until the outermost delivery has left it, then goes at once: the
// subscribers after the release still run and read their view, and the teardown follows.
TEST_F(DeliveryReentry, TheLastReferenceLetGoInsideADeliveryTearsDownAsTheDeliveryEnds) {
  struct Case {
    const char* name;
    bool nested;           // dropped inside a delivery nested in the outer one
    bool droppedByCaller;  // by the subscriber being delivered to, else by the one after it
  };
  const Case cases[] = {
      {"by the subscriber being delivered to", false, true},
      {"by the subscriber after it", false, false},
      {"in a nested delivery", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Host host;
    IMessageSubscription* plugin = testsupport::CreatePlugin(host);
    ASSERT_NE(plugin, nullptr);
    std::vector<int32_t> objectsDuring;
    auto drop = [&](IPropertyContainer* view) {
      EXPECT_EQ(plugin->Release(), 0u);
      objectsDuring.push_back(hdcorvid::ModuleObjectCount());
      SetResult(view, 6);
    };
    sim::RecordingSubscriber inner(
        [&](const MessageKey&, IPropertyContainer* view) { drop(view); });
    sim::RecordingSubscriber first([&](const MessageKey&, IPropertyContainer* view) {
      if (c.nested) {
        EXPECT_EQ(host.corvid.Deliver(kNestedKey.messageClass, kNestedKey.messageId, nullptr,
                                      nullptr, kSerialized),
                  6);
      } else if (c.droppedByCaller) {
        drop(view);
      }
      objectsDuring.push_back(hdcorvid::ModuleObjectCount());
    });
    sim::RecordingSubscriber second([&](const MessageKey&, IPropertyContainer* view) {
      if (!c.nested && !c.droppedByCaller) drop(view);
      objectsDuring.push_back(hdcorvid::ModuleObjectCount());
      SetResult(view, 7);
    });
    Subscribe(plugin, first, kKey);
    Subscribe(plugin, second, kKey);
    Subscribe(plugin, inner, kNestedKey);

    const int32_t objectsBefore = hdcorvid::ModuleObjectCount();
    int32_t received = 0;
    testsupport::WithinSeconds(kDeadlineSeconds, [&] {
      received =
          host.corvid.Deliver(kKey.messageClass, kKey.messageId, nullptr, nullptr, kSerialized);
    });
    EXPECT_EQ(received, 7);
    EXPECT_EQ(objectsDuring, std::vector<int32_t>(3, objectsBefore));
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), objectsBefore - 1);
    EXPECT_TRUE(host.corvid.LiveObjects().empty());
    EXPECT_EQ(first.References(), 1);
    EXPECT_EQ(second.References(), 1);
    EXPECT_EQ(inner.References(), 1);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
    EXPECT_TRUE(host.corvid.Errors().empty());
  }
}

int ZEL_SEH_HANDLER ContinueSearch(void*, void*, void*, void*) {
  return zel::seh::kContinueSearch;
}

// Records a subscriber's own code links between the delivery and its call back (recursion
// through functions with handlers or objects to destroy): an array on the stack, linked in
// the order of the stack.
class SubscriberRecords {
 public:
  static constexpr size_t kCount = 10000;
  SubscriberRecords() {
    for (size_t i = kCount; i-- > 0;) {
      records_[i].handler = &ContinueSearch;
      zel::seh::Link(records_[i]);
    }
  }
  SubscriberRecords(const SubscriberRecords&) = delete;
  SubscriberRecords& operator=(const SubscriberRecords&) = delete;
  ~SubscriberRecords() {
    for (const zel::seh::RegistrationRecord& record : records_) zel::seh::Unlink(record);
  }

 private:
  zel::seh::RegistrationRecord records_[kCount];
};

// Behind that many records the delivery is still found: a Subscribe answers 0x8000004F, a
// nested delivery behind a queued writer goes through, the last Release waits for the end.
TEST_F(DeliveryReentry, TheDeliveryIsFoundBehindManyRecordsOfTheSubscriber) {
  enum class Call { kSubscribe, kNestedBehindAWriter, kLastRelease };
  const struct {
    const char* name;
    Call call;
  } cases[] = {
      {"Subscribe", Call::kSubscribe},
      {"a nested delivery behind a queued writer", Call::kNestedBehindAWriter},
      {"the last Release", Call::kLastRelease},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CheckReportScope checks;
    sim::Host host;
    IMessageSubscription* plugin = testsupport::CreatePlugin(host);
    ASSERT_NE(plugin, nullptr);
    QueuedWriter writer;
    sim::RecordingSubscriber newcomer;
    sim::RecordingSubscriber inner;
    zel::ResultCode answer = 1;
    int32_t objectsInside = 0;
    sim::RecordingSubscriber deep([&](const MessageKey&, IPropertyContainer*) {
      SubscriberRecords records;
      if (c.call == Call::kSubscribe) answer = plugin->Subscribe(&newcomer, 1, &kOtherKey);
      if (c.call == Call::kNestedBehindAWriter) {
        writer.Start(plugin, kOtherKey);
        answer = host.corvid.Deliver(kNestedKey.messageClass, kNestedKey.messageId, nullptr,
                                     nullptr, kSerialized);
      }
      if (c.call == Call::kLastRelease) {
        answer = static_cast<zel::ResultCode>(plugin->Release());
        objectsInside = hdcorvid::ModuleObjectCount();
      }
    });
    Subscribe(plugin, deep, kKey);
    Subscribe(plugin, inner, kNestedKey);
    const int32_t objectsBefore = hdcorvid::ModuleObjectCount();
    testsupport::WithinSeconds(kDeadlineSeconds, [&] {
      host.corvid.Deliver(kKey.messageClass, kKey.messageId, nullptr, nullptr, kSerialized);
    });
    switch (c.call) {
      case Call::kSubscribe:
        EXPECT_EQ(answer, result::kLocked);
        EXPECT_EQ(checks.reports(), 1u);
        EXPECT_EQ(newcomer.References(), 1);
        break;
      case Call::kNestedBehindAWriter:
        EXPECT_EQ(answer, result::kNoError);
        EXPECT_EQ(inner.ReceivedCount(), 1u);
        EXPECT_EQ(writer.Finish(), result::kNoError);
        break;
      case Call::kLastRelease:
        EXPECT_EQ(answer, 0);
        EXPECT_EQ(objectsInside, objectsBefore);
        EXPECT_EQ(hdcorvid::ModuleObjectCount(), objectsBefore - 1);
        break;
    }
    if (c.call != Call::kLastRelease) {
      EXPECT_EQ(plugin->Release(), 0u);
    }
    EXPECT_EQ(deep.References(), 1);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

// The two waits plugin.h names as deadlocks: a subscriber that waits inside its delivery for
// another thread's delivery of the same plug-in (a writer queued) or for another thread's
// Subscribe on it never sees that call end while it waits, here bounded by a time-out; once
// the delivery has returned, the call goes through.
TEST_F(DeliveryReentry, WaitingInsideADeliveryForAnotherThreadsCallOnThePluginNeverEnds) {
  constexpr auto kPatience = std::chrono::milliseconds(500);
  for (bool forADelivery : {true, false}) {
    SCOPED_TRACE(forADelivery ? "another thread's delivery" : "another thread's Subscribe");
    QueuedWriter writer;
    sim::RecordingSubscriber inner;
    sim::RecordingSubscriber newcomer;
    std::atomic<bool> otherDone{false};
    bool doneWhileWaiting = true;
    std::thread other;
    sim::RecordingSubscriber waiting([&](const MessageKey&, IPropertyContainer*) {
      if (forADelivery) {
        writer.Start(plugin_, kOtherKey);
        other = std::thread([&] {
          Deliver(kNestedKey);
          otherDone = true;
        });
      } else {
        other = std::thread([&] {
          EXPECT_EQ(plugin_->Subscribe(&newcomer, 1, &kOtherKey), result::kNoError);
          otherDone = true;
        });
      }
      const auto giveUp = std::chrono::steady_clock::now() + kPatience;
      while (!otherDone && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      doneWhileWaiting = otherDone;
    });
    Subscribe(plugin_, waiting, kKey);
    Subscribe(plugin_, inner, kNestedKey);
    testsupport::WithinSeconds(kDeadlineSeconds, [&] {
      Deliver(kKey);
      other.join();
    });
    EXPECT_FALSE(doneWhileWaiting);
    EXPECT_TRUE(otherDone);
    if (forADelivery) {
      EXPECT_EQ(inner.ReceivedCount(), 1u);
      EXPECT_EQ(writer.Finish(), result::kNoError);
    } else {
      EXPECT_EQ(plugin_->Unsubscribe(&newcomer), result::kNoError);
    }
    EXPECT_EQ(plugin_->Unsubscribe(&waiting), result::kNoError);
    EXPECT_EQ(plugin_->Unsubscribe(&inner), result::kNoError);
  }
}

}  // namespace
