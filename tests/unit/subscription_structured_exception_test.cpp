// Structured exceptions from foreign code that Subscribe and Unsubscribe call while they hold
// the plug-in's lock or a half-made entry (a subscriber's AddRef and Release, Corvid's
// AddMessageHandler and RemoveMessageHandler), and the last plug-in reference let go by a
// subscriber that then raises: each reaches the host's handler with the lock left, the
// registry whole, every reference given back once, and the plug-in usable afterwards.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/hdcorvid_plugin.h"
#include "hdcorvid/plugin.h"
#include "module/object_count.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/check_reports.h"
#include "tests/support/deadline.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/structured_exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
using testsupport::CatchStructuredException;
using testsupport::OnCaught;
namespace result = zel::result;

constexpr DWORD kForeignCode = 0xE0AB0010u;
constexpr uint32_t kSerialized = 0xFFFFFFFFu;

void Raise(bool continuable) {
  RaiseException(kForeignCode, continuable ? 0 : EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// A subscriber whose next AddRef raises before it counts, or whose next Release raises
// after it counted.
class RaisingSubscriber final : public sim::Counted<hdcorvid::IMessageSubscriber, 0x5B5C0003> {
 public:
  uint32_t ZEL_CALL AddRef() override {
    if (std::exchange(raiseOnAddRef, false)) Raise(continuable);
    return Counted::AddRef();
  }
  uint32_t ZEL_CALL Release() override {
    uint32_t count = Counted::Release();
    if (std::exchange(raiseOnRelease, false)) Raise(continuable);
    return count;
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey*, IPropertyContainer*) override {
    ++delivered;
    return result::kNoError;
  }

  bool raiseOnAddRef = false;
  bool raiseOnRelease = false;
  bool continuable = false;
  int delivered = 0;
};

// Raises in Corvid's place at the first call of operation for messageClass.
struct CorvidRaise {
  const char* operation = nullptr;
  uint32_t messageClass = 0;
  bool continuable = false;

  static void Hook(const char* operation, uint32_t messageClass, void* context) {
    auto* raise = static_cast<CorvidRaise*>(context);
    if (raise->operation == nullptr || std::strcmp(raise->operation, operation) != 0 ||
        raise->messageClass != messageClass) {
      return;
    }
    raise->operation = nullptr;
    Raise(raise->continuable);
  }
};

enum class Call { kSubscribe, kUnsubscribe };

struct Case {
  const char* name;
  Call call;
  bool raiseOnAddRef;
  bool raiseOnRelease;
  const char* corvidOperation;
  uint32_t corvidClass;
  bool refusedRegistration;  // AddMessageHandler answers a failure for class 2 first
};

// Keys of two classes: class 1 twice, then class 2.
const MessageKey kKeys[] = {{1, 1}, {1, 2}, {2, 1}};

const Case kCases[] = {
    {"the subscriber's AddRef in Subscribe", Call::kSubscribe, true, false, nullptr, 0, false},
    {"AddMessageHandler for the first class", Call::kSubscribe, false, false, "AddMessageHandler",
     1, false},
    {"AddMessageHandler for the second class", Call::kSubscribe, false, false, "AddMessageHandler",
     2, false},
    {"RemoveMessageHandler while a refused Subscribe rolls back", Call::kSubscribe, false, false,
     "RemoveMessageHandler", 1, true},
    {"RemoveMessageHandler for the first class in Unsubscribe", Call::kUnsubscribe, false, false,
     "RemoveMessageHandler", 1, false},
    {"the subscriber's Release in Unsubscribe", Call::kUnsubscribe, false, true, nullptr, 0, false},
};

class SubscriptionStructuredException : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::TakeFirstUseHeapBlocks(); }

  void SetUp() override {
    heapBlocks_ = testsupport::ProcessHeapBlocks();
    plugin_ = testsupport::CreatePlugin(host_);
    ASSERT_NE(plugin_, nullptr);
    host_.corvid.SetHandlerOperationHook(&CorvidRaise::Hook, &corvidRaise_);
  }

  void TearDown() override {
    host_.corvid.SetHandlerOperationHook(nullptr, nullptr);
    if (plugin_ != nullptr) {
      EXPECT_EQ(plugin_->Release(), 0u);
    }
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_EQ(testsupport::ProcessHeapBlocks(), heapBlocks_);
  }

  zel::LockCounters Counters() {
    return static_cast<hdcorvid::HdCorvidPlugin*>(plugin_)->lock().counters();
  }
  std::string ReceiverName() {
    for (const std::string& name : host_.corvid.LiveObjects()) {
      if (host_.corvid.PointerProperty(name, corvid::kReceiverContextProperty) == plugin_) {
        return name;
      }
    }
    ADD_FAILURE() << "no receiver holds the plug-in";
    return "";
  }
  size_t RegisteredClasses() { return host_.corvid.HandlerClasses(ReceiverName()).size(); }
  // The plug-in's own count: one AddRef and Release around a look.
  uint32_t PluginReferences() {
    plugin_->AddRef();
    return plugin_->Release();
  }

  size_t heapBlocks_ = 0;
  sim::Host host_;
  IMessageSubscription* plugin_ = nullptr;
  CorvidRaise corvidRaise_;
};

TEST_F(SubscriptionStructuredException, ReachesTheHostWithTheLockLeftAndTheRegistryWhole) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    testsupport::CheckReportScope checks;
    RaisingSubscriber subscriber;
    const size_t registeredBefore = RegisteredClasses();
    if (c.call == Call::kUnsubscribe) {
      ASSERT_EQ(plugin_->Subscribe(&subscriber, 3, kKeys), result::kNoError);
    }
    if (c.refusedRegistration) host_.corvid.FailOperation("AddMessageHandler", -1, 2);
    subscriber.raiseOnAddRef = c.raiseOnAddRef;
    subscriber.raiseOnRelease = c.raiseOnRelease;
    corvidRaise_ = CorvidRaise{c.corvidOperation, c.corvidClass, false};
    const uint32_t pluginReferences = PluginReferences();
    const bool removalRaises =
        c.corvidOperation != nullptr && std::strcmp(c.corvidOperation, "RemoveMessageHandler") == 0;

    EXPECT_EQ(CatchStructuredException(kForeignCode, OnCaught::kUnwind,
                                       [&] {
                                         if (c.call == Call::kSubscribe) {
                                           plugin_->Subscribe(&subscriber, 3, kKeys);
                                         } else {
                                           plugin_->Unsubscribe(&subscriber);
                                         }
                                       }),
              1);
    zel::LockCounters counters = Counters();
    EXPECT_EQ(counters.state, 0);
    EXPECT_EQ(counters.waitingWriters, 0);
    ASSERT_EQ(counters.state, 0) << "a held lock would stop every later call";
    EXPECT_EQ(PluginReferences(), pluginReferences);
    // Not listed either way: a Subscribe never went through, an Unsubscribe was completed.
    EXPECT_EQ(subscriber.References(), 1);
    // Only a removal that raised in Corvid's place can leave its class with Corvid.
    EXPECT_EQ(RegisteredClasses(), registeredBefore + (removalRaises ? 1 : 0));
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kUnspecifiedError);
    EXPECT_EQ(checks.reports(), 0u);
    EXPECT_TRUE(subscriber.Errors().empty());

    // The plug-in goes on: subscribing, delivering, unsubscribing.
    ASSERT_EQ(plugin_->Subscribe(&subscriber, 3, kKeys), result::kNoError);
    EXPECT_EQ(host_.corvid.Deliver(2, 1, nullptr, nullptr, kSerialized), result::kNoError);
    EXPECT_EQ(subscriber.delivered, 1);
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
    EXPECT_EQ(subscriber.References(), 1);
    // What a raising removal left registered goes with the receiver at teardown.
  }
}

// The first pass changes nothing: resumed where they were raised, the calls finish as if
// nothing had happened.
TEST_F(SubscriptionStructuredException, AContinuedExceptionChangesNothing) {
  for (const Case& c : kCases) {
    if (c.refusedRegistration) continue;
    SCOPED_TRACE(c.name);
    RaisingSubscriber subscriber;
    subscriber.continuable = true;
    if (c.call == Call::kUnsubscribe) {
      ASSERT_EQ(plugin_->Subscribe(&subscriber, 3, kKeys), result::kNoError);
    }
    subscriber.raiseOnAddRef = c.raiseOnAddRef;
    subscriber.raiseOnRelease = c.raiseOnRelease;
    corvidRaise_ = CorvidRaise{c.corvidOperation, c.corvidClass, true};
    zel::ResultCode answer = 1;
    EXPECT_EQ(CatchStructuredException(kForeignCode, OnCaught::kResume,
                                       [&] {
                                         answer = c.call == Call::kSubscribe
                                                      ? plugin_->Subscribe(&subscriber, 3, kKeys)
                                                      : plugin_->Unsubscribe(&subscriber);
                                       }),
              1);
    EXPECT_EQ(answer, result::kNoError);
    EXPECT_EQ(Counters().state, 0);
    EXPECT_EQ(subscriber.References(), c.call == Call::kSubscribe ? 2 : 1);
    EXPECT_EQ(RegisteredClasses(), c.call == Call::kSubscribe ? 2u : 0u);
    if (c.call == Call::kSubscribe) {
      EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
    }
  }
}

// A subscriber holding the last reference lets it go, then raises: the delivery's unwind pass
// leaves the lock and tears the plug-in down before the host's handler runs.
TEST_F(SubscriptionStructuredException, TheLastReferenceLetGoBeforeARaiseTearsDownOnTheUnwind) {
  sim::RecordingSubscriber raising([&](const MessageKey&, IPropertyContainer*) {
    EXPECT_EQ(std::exchange(plugin_, nullptr)->Release(), 0u);
    Raise(false);
  });
  const MessageKey key{3, 4};
  ASSERT_EQ(plugin_->Subscribe(&raising, 1, &key), result::kNoError);
  // As Corvid calls it, without the sim's frames (and their heap blocks) in between.
  const std::string receiver = ReceiverName();
  auto procedure = reinterpret_cast<corvid::ReceiveProcedure>(
      host_.corvid.PointerProperty(receiver, corvid::kReceiveProcedureProperty));
  ASSERT_NE(procedure, nullptr);
  corvid::CorvidObject* record = host_.corvid.Object(receiver);
  EXPECT_EQ(CatchStructuredException(
                kForeignCode, OnCaught::kUnwind,
                [&] { procedure(record, 3, 4, 0, nullptr, 0, nullptr, kSerialized); }),
            1);
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
  EXPECT_EQ(raising.References(), 1);
  EXPECT_TRUE(host_.corvid.LiveObjects().empty());
}

}  // namespace

#endif
