// Structured exceptions from every foreign call the plug-in makes where it holds something:
// creation, the registry's rollbacks when a second exception collides with the first one's
// unwind, and the teardown. Each reaches the host's handler with nothing left behind: no
// module object, host block, reference or Corvid object beyond what the raising call itself
// kept, the lock free, and a later call working. Portable: on Linux the test support's
// stand-in unwinds the module's chain, so a holder without a guard leaks there too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/hdcorvid_plugin.h"
#include "hdcorvid/plugin.h"
#include "module/factory.h"
#include "module/object_count.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/raising_host.h"
#include "tests/support/structured_exceptions.h"
#include "wrappers/corvid_wrappers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
using testsupport::CatchStructuredExceptions;
using testsupport::kFirstRaiseCode;
using testsupport::kLastRaiseCode;
using testsupport::OnCaught;
using testsupport::RaisingHost;
namespace result = zel::result;

constexpr uint32_t kSerialized = 0xFFFFFFFFu;

// Runs call as the host does, inside its handler for every raise of a run: how many it caught.
int Caught(const std::function<void()>& call) {
  return CatchStructuredExceptions(kFirstRaiseCode, kLastRaiseCode, OnCaught::kUnwind, call);
}

// A subscriber whose AddRef and Release count as foreign calls of the raising host (Release
// after it counted), and which counts its deliveries.
class CountingSubscriber final : public sim::Counted<hdcorvid::IMessageSubscriber, 0x5B5C0011> {
 public:
  explicit CountingSubscriber(RaisingHost* raising = nullptr) : raising_(raising) {}
  uint32_t ZEL_CALL AddRef() override {
    if (raising_ != nullptr) raising_->Tick("AddRef subscriber");
    return Counted::AddRef();
  }
  uint32_t ZEL_CALL Release() override {
    uint32_t count = Counted::Release();
    if (raising_ != nullptr) raising_->Tick("Release subscriber");
    return count;
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey*, IPropertyContainer*) override {
    ++delivered;
    return result::kNoError;
  }

  int delivered = 0;

 private:
  RaisingHost* raising_;
};

std::string ReceiverOf(sim::Host& host, const IMessageSubscription* plugin) {
  for (const std::string& name : host.corvid.LiveObjects()) {
    if (host.corvid.PointerProperty(name, corvid::kReceiverContextProperty) == plugin) return name;
  }
  return "";
}

// Raises in Corvid's place at AddMessageHandler or RemoveMessageHandler of the classes given,
// in order, each once.
struct HandlerRaises {
  struct Raise {
    const char* operation;
    uint32_t messageClass;
  };
  std::vector<Raise> raises;
  size_t next = 0;

  static void Hook(const char* operation, uint32_t messageClass, void* context) {
    auto* self = static_cast<HandlerRaises*>(context);
    if (self->next == self->raises.size()) return;
    const Raise& raise = self->raises[self->next];
    if (std::strcmp(raise.operation, operation) != 0 || raise.messageClass != messageClass) return;
    const uint32_t code = kFirstRaiseCode + static_cast<uint32_t>(self->next++);
    testsupport::RaiseStructuredException(code);
  }
};

// Keys of three classes, one each.
const MessageKey kThreeClasses[] = {{1, 1}, {2, 1}, {3, 1}};

// The second exception is raised while the first one's unwind rolls the change back, and the
// host catches both: the rollback is resumed to its end, the reference given back once.
TEST(ForeignRaise, ASecondExceptionDuringARollbackLeavesNothingHalfDone) {
  struct Case {
    const char* name;
    bool unsubscribe;
    std::vector<HandlerRaises::Raise> raises;
    // Classes a raising RemoveMessageHandler left registered with Corvid.
    std::vector<uint32_t> stillRegistered;
  };
  const Case cases[] = {
      {"Subscribe: AddMessageHandler for class 3, then RemoveMessageHandler for class 1",
       false,
       {{"AddMessageHandler", 3}, {"RemoveMessageHandler", 1}},
       {1}},
      {"Subscribe: then RemoveMessageHandler for classes 1 and 2",
       false,
       {{"AddMessageHandler", 3}, {"RemoveMessageHandler", 1}, {"RemoveMessageHandler", 2}},
       {1, 2}},
      {"Unsubscribe: RemoveMessageHandler for class 1, then for class 2",
       true,
       {{"RemoveMessageHandler", 1}, {"RemoveMessageHandler", 2}},
       {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Host host;
    IMessageSubscription* plugin = testsupport::CreatePlugin(host);
    ASSERT_NE(plugin, nullptr);
    CountingSubscriber subscriber;
    if (c.unsubscribe) {
      ASSERT_EQ(plugin->Subscribe(&subscriber, 3, kThreeClasses), 0);
    }
    HandlerRaises raises{c.raises};
    host.corvid.SetHandlerOperationHook(&HandlerRaises::Hook, &raises);

    EXPECT_EQ(Caught([&] {
                if (c.unsubscribe) {
                  plugin->Unsubscribe(&subscriber);
                } else {
                  plugin->Subscribe(&subscriber, 3, kThreeClasses);
                }
              }),
              static_cast<int>(c.raises.size()));
    host.corvid.SetHandlerOperationHook(nullptr, nullptr);

    EXPECT_EQ(static_cast<hdcorvid::HdCorvidPlugin*>(plugin)->lock().counters().state, 0);
    EXPECT_EQ(subscriber.References(), 1);
    EXPECT_EQ(host.corvid.HandlerClasses(ReceiverOf(host, plugin)), c.stillRegistered);
    // Not routed to, not listed: every class delivered reaches no subscriber.
    for (const MessageKey& key : kThreeClasses) {
      host.corvid.Deliver(key.messageClass, key.messageId, nullptr, nullptr, kSerialized);
    }
    EXPECT_EQ(subscriber.delivered, 0);
    EXPECT_EQ(plugin->Unsubscribe(&subscriber), result::kUnspecifiedError);

    // And the plug-in goes on.
    ASSERT_EQ(plugin->Subscribe(&subscriber, 3, kThreeClasses), result::kNoError);
    EXPECT_EQ(host.corvid.Deliver(2, 1, nullptr, nullptr, kSerialized), result::kNoError);
    EXPECT_EQ(subscriber.delivered, 1);
    EXPECT_EQ(plugin->Unsubscribe(&subscriber), result::kNoError);
    EXPECT_EQ(plugin->Release(), 0u);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

// What one run of a raising host made and left behind.
struct Outcome {
  std::string left;  // empty: nothing
  uint64_t calls = 0;
  std::string raising;           // the calls that raised, by name
  std::vector<std::string> log;  // every call counted, by name
};

// Runs act (made ready by prepare, neither counted) with the calls numbered raiseAt raising.
// A DisposeObject that raised before it took effect keeps its object: Corvid's own.
template <class Prepare, class Act>
Outcome RunRaising(const std::vector<uint64_t>& raiseAt, Prepare prepare, Act act) {
  Outcome outcome;
  sim::Host host;
  RaisingHost raising(host);
  std::string extra;
  {
    auto state = prepare(host, raising);
    raising.RaiseAt(raiseAt);
    const int caught = Caught([&] { act(state); });
    EXPECT_EQ(caught, raising.raised());
    outcome.calls = raising.calls();
    const std::vector<std::string> log = raising.Log();
    outcome.log = log;
    bool disposeRaised = false;
    for (uint64_t at : raiseAt) {
      if (at > log.size()) continue;
      outcome.raising += log[at - 1] + " (call " + std::to_string(at) + ") ";
      disposeRaised = disposeRaised || log[at - 1] == "DisposeObject";
    }
    raising.RaiseAt({});
    extra = state.Finish();
    const size_t allowedLive = disposeRaised ? 1 : 0;
    if (host.corvid.LiveObjects().size() != allowedLive) {
      extra += std::to_string(host.corvid.LiveObjects().size()) + " Corvid objects live; ";
    }
  }
  if (hdcorvid::ModuleObjectCount() != 0) {
    extra += std::to_string(hdcorvid::ModuleObjectCount()) + " module objects; ";
  }
  std::string why;
  if (!raising.Balanced(&why)) extra += why;
  if (!host.Balanced(&why)) extra += why;
  outcome.left = extra;
  return outcome;
}

// Every foreign call of act raising in turn, and, after each, every later call raising as
// well (the cleanup of the first raise among them: a collided unwind).
template <class Prepare, class Act>
void ExpectNothingLeftUnderAnyRaise(Prepare prepare, Act act) {
  const Outcome clean = RunRaising({}, prepare, act);
  ASSERT_EQ(clean.left, "");
  ASSERT_GT(clean.calls, 5u);
  for (uint64_t first = 1; first <= clean.calls; ++first) {
    const Outcome once = RunRaising({first}, prepare, act);
    EXPECT_EQ(once.left, "") << "raised: " << once.raising;
    for (uint64_t second = first + 1; second <= once.calls + 1; ++second) {
      const Outcome twice = RunRaising({first, second}, prepare, act);
      EXPECT_EQ(twice.left, "") << "raised: " << twice.raising;
    }
  }
}

zel::IObjectFactory* FactoryFor(zel::IHostServices* services) {
  zel::IObject* factory = nullptr;
  EXPECT_EQ(hdcorvid::GetObjectFactory(services, hdcorvid::kPluginClassId, &factory),
            result::kNoError);
  return static_cast<zel::IObjectFactory*>(factory);
}

// A creation through the factory; Finish releases what it made and checks that a later
// creation works.
struct Creation {
  sim::Host* host;
  RaisingHost* raising;
  zel::IObjectFactory* factory;
  void* out = nullptr;

  std::string Finish() {
    std::string left;
    if (out != nullptr) static_cast<IMessageSubscription*>(out)->Release();
    factory->Release();
    host->rootProvider.ClearGetRootFailure();
    zel::IObjectFactory* again = FactoryFor(raising->services());
    void* second = nullptr;
    if (again->CreateInstance(raising->services(), hdcorvid::iid::kMessageSubscription, &second) !=
        result::kNoError) {
      left += "a later creation failed; ";
    }
    if (second != nullptr) static_cast<IMessageSubscription*>(second)->Release();
    again->Release();
    return left;
  }
};

// Each foreign call of a creation raising in turn, and each of the cleanup calls after it
// raising again: nothing stays behind, and the module can unload. Also for a creation that
// fails on its own, whose failure path makes calls of its own (the trace line, the teardown
// of the half-made plug-in).
TEST(ForeignRaise, CreationLeavesNothingBehindUnderAnyRaise) {
  for (bool getRootFails : {false, true}) {
    SCOPED_TRACE(getRootFails ? "a creation whose GetRoot fails" : "a creation that succeeds");
    ExpectNothingLeftUnderAnyRaise(
        [getRootFails](sim::Host& host, RaisingHost& raising) {
          if (getRootFails) host.rootProvider.FailGetRoot(result::kUnspecifiedError);
          return Creation{&host, &raising, FactoryFor(raising.services())};
        },
        [](Creation& creation) {
          creation.factory->CreateInstance(creation.raising->services(),
                                           hdcorvid::iid::kMessageSubscription, &creation.out);
        });
  }
}

// A plug-in with two subscribers over three classes; Finish checks they were given back.
struct Subscribed {
  std::unique_ptr<CountingSubscriber> a;
  std::unique_ptr<CountingSubscriber> b;
  IMessageSubscription* plugin = nullptr;

  std::string Finish() const {
    return a->References() == 1 && b->References() == 1 ? "" : "a subscriber still referenced; ";
  }
};

// The plug-in's last Release, each foreign call of its teardown raising in turn (then a second
// one during the cleanup): the teardown completes.
TEST(ForeignRaise, TheTeardownCompletesUnderAnyRaise) {
  static const MessageKey keysA[] = {{1, 1}, {2, 1}};
  static const MessageKey keysB[] = {{2, 2}, {3, 1}};
  ExpectNothingLeftUnderAnyRaise(
      [](sim::Host&, RaisingHost& raising) {
        Subscribed subscribed{std::make_unique<CountingSubscriber>(&raising),
                              std::make_unique<CountingSubscriber>(&raising)};
        zel::IObjectFactory* factory = FactoryFor(raising.services());
        void* out = nullptr;
        EXPECT_EQ(
            factory->CreateInstance(raising.services(), hdcorvid::iid::kMessageSubscription, &out),
            result::kNoError);
        factory->Release();
        subscribed.plugin = static_cast<IMessageSubscription*>(out);
        EXPECT_EQ(subscribed.plugin->Subscribe(subscribed.a.get(), 2, keysA), result::kNoError);
        EXPECT_EQ(subscribed.plugin->Subscribe(subscribed.b.get(), 2, keysB), result::kNoError);
        return subscribed;
      },
      [](Subscribed& subscribed) { subscribed.plugin->Release(); });
}

// An item wrapper over a new item object, as the message view makes one; Finish gives back
// whatever the act left, and the host's own IO object (whose release is the host's code).
struct Item {
  hdcorvid::CorvidItemWrapper* item = nullptr;
  zel::IObject* io = nullptr;
  hdcorvid::ICorvidItemEnum* enumerator = nullptr;

  std::string Finish() {
    if (io != nullptr) std::exchange(io, nullptr)->Release();
    if (enumerator != nullptr) std::exchange(enumerator, nullptr)->Release();
    if (item != nullptr) std::exchange(item, nullptr)->Release();
    return "";
  }
};

// GetIo, or GetEnumerator and Next, then the release of what they made (but the host's IO
// object) and of the item itself, each
// foreign call raising in turn (then again during the cleanup): the new IO object or
// enumeration is disposed of, and every wrapper goes.
TEST(ForeignRaise, TheWrappersLeaveNothingBehindUnderAnyRaise) {
  for (bool enumerable : {false, true}) {
    SCOPED_TRACE(enumerable ? "GetEnumerator" : "GetIo");
    ExpectNothingLeftUnderAnyRaise(
        [enumerable](sim::Host& host, RaisingHost& raising) {
          host.services.SetService(zel::iid::kCorvidIoAdapter, &host.ioAdapter);
          host.corvid.SetChildren("folder", {{"file", false}});
          Item made;
          EXPECT_EQ(hdcorvid::CreateItemWrapper(raising.services(), &made.item), result::kNoError);
          made.item->Attach(host.corvid.MakeItem("folder"), enumerable, nullptr);
          return made;
        },
        [enumerable](Item& made) {
          if (enumerable) {
            made.item->GetEnumerator(&made.enumerator);
          } else {
            made.item->GetIo(&made.io);
          }
          if (made.enumerator != nullptr) {
            hdcorvid::ICorvidItem* child = nullptr;
            if (made.enumerator->Next(&child) == result::kNoError) child->Release();
            std::exchange(made.enumerator, nullptr)->Release();
          }
          std::exchange(made.item, nullptr)->Release();
        });
  }
}

// A plug-in whose only reference a subscriber lets go inside a delivery, as Corvid calls the
// receive procedure (no sim frames in between); Finish checks the subscribers were given back.
struct DroppedInsideADelivery {
  std::unique_ptr<sim::RecordingSubscriber> dropper;
  std::unique_ptr<CountingSubscriber> other;
  IMessageSubscription* plugin = nullptr;
  corvid::CorvidObject* receiver = nullptr;

  std::string Finish() const {
    return dropper->References() == 1 && other->References() == 1
               ? ""
               : "a subscriber still referenced; ";
  }
};

// The subscriber drops the last reference and raises: the delivery's unwind runs the teardown,
// and each foreign call of that teardown raising again (a collided unwind) still completes it.
TEST(ForeignRaise, ATeardownRunByADeliverysUnwindCompletesUnderASecondRaise) {
  static const MessageKey kKey = {7, 1};
  auto prepare = [](sim::Host& host, RaisingHost& raising) {
    DroppedInsideADelivery made;
    made.other = std::make_unique<CountingSubscriber>(&raising);
    IMessageSubscription** plugin = &made.plugin;
    RaisingHost* counting = &raising;
    made.dropper = std::make_unique<sim::RecordingSubscriber>(
        [plugin, counting](const MessageKey&, IPropertyContainer*) {
          (*plugin)->Release();
          counting->Tick("ProcessMessage");
        });
    zel::IObjectFactory* factory = FactoryFor(raising.services());
    void* out = nullptr;
    EXPECT_EQ(
        factory->CreateInstance(raising.services(), hdcorvid::iid::kMessageSubscription, &out),
        result::kNoError);
    factory->Release();
    made.plugin = static_cast<IMessageSubscription*>(out);
    EXPECT_EQ(made.plugin->Subscribe(made.dropper.get(), 1, &kKey), result::kNoError);
    EXPECT_EQ(made.plugin->Subscribe(made.other.get(), 1, &kKey), result::kNoError);
    made.receiver = host.corvid.Object(ReceiverOf(host, made.plugin));
    return made;
  };
  auto act = [](DroppedInsideADelivery& made) {
    hdcorvid::ReceiveProcedure(made.receiver, kKey.messageClass, kKey.messageId, 0, nullptr, 0,
                               nullptr, kSerialized);
  };
  const Outcome clean = RunRaising({}, prepare, act);
  ASSERT_EQ(clean.left, "");
  // The dropper's raise, then the teardown's calls.
  const auto dropped = std::find(clean.log.begin(), clean.log.end(), "ProcessMessage");
  ASSERT_NE(dropped, clean.log.end());
  const uint64_t first = static_cast<uint64_t>(dropped - clean.log.begin()) + 1;
  ASSERT_GT(clean.calls, first + 3);
  for (uint64_t second = first; second <= clean.calls + 1; ++second) {
    std::vector<uint64_t> raiseAt{first};
    if (second > first) raiseAt.push_back(second);
    const Outcome outcome = RunRaising(raiseAt, prepare, act);
    EXPECT_EQ(outcome.left, "") << "raised: " << outcome.raising;
  }
}

}  // namespace
