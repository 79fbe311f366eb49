// The shipped library under subscriber code that calls back from inside a delivery: calls on
// the delivering plug-in answer 0x8000004F at once, a nested delivery behind a queued writer
// goes through, the last reference let go inside a delivery tears down when it ends, and on
// 32-bit Windows a structured exception from a foreign call under the write guard leaves the
// plug-in usable, also when a second one is raised while the first one's unwind completes an
// Unsubscribe. A deadlock fails the test instead of hanging the run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_controls.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "tests/support/arguments.h"
#include "tests/support/check_reports.h"
#include "tests/support/deadline.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32) && defined(__i386__)
#include <windows.h>

#include "tests/support/structured_exceptions.h"
#endif

namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

constexpr MessageKey kKey = {0x21, 1};
constexpr MessageKey kNestedKey = {0x21, 2};
constexpr MessageKey kWriterKey = {0x22, 1};
constexpr uint32_t kSerialized = 0xFFFFFFFFu;
constexpr int kDeadlineSeconds = 20;

std::atomic<uint32_t> reportsInLibrary{0};

// Reports raised inside the library: on Windows the test program's vectored handler sees them,
// elsewhere the library's own report hook.
uint32_t LibraryReports() {
#if defined(_WIN32)
  return testsupport::RuntimeCheckReports();
#else
  return reportsInLibrary.load();
#endif
}

class ShippedDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& arguments = testsupport::Arguments();
    ASSERT_FALSE(arguments.empty());
    library_ = std::make_unique<sim::ModuleLibrary>(arguments[0]);
    ASSERT_TRUE(library_->loaded()) << library_->error();
#if !defined(_WIN32)
    sim::ModuleControls controls;
    std::string why;
    ASSERT_TRUE(sim::FindModuleControls(*library_, &controls, &why)) << why;
    controls.setRuntimeCheckReportHook([] { ++reportsInLibrary; });
#endif
    plugin_ = Create();
    ASSERT_NE(plugin_, nullptr);
  }

  void TearDown() override {
    if (plugin_ != nullptr) {
      EXPECT_EQ(plugin_->Release(), 0u);
    }
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_TRUE(host_.corvid.LiveObjects().empty());
    EXPECT_EQ(library_->canUnloadModule()(), result::kNoError);
  }

  IMessageSubscription* Create() {
    zel::IObject* object = nullptr;
    EXPECT_EQ(library_->getObjectFactory()(&host_.services, hdcorvid::kPluginClassId, &object),
              result::kNoError);
    if (object == nullptr) return nullptr;
    auto* factory = static_cast<zel::IObjectFactory*>(object);
    void* out = nullptr;
    EXPECT_EQ(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out),
              result::kNoError);
    factory->Release();
    return static_cast<IMessageSubscription*>(out);
  }

  int32_t Deliver(MessageKey key) {
    return host_.corvid.Deliver(key.messageClass, key.messageId, nullptr, nullptr, kSerialized);
  }

  std::unique_ptr<sim::ModuleLibrary> library_;
  sim::Host host_;
  IMessageSubscription* plugin_ = nullptr;
};

// A Subscribe on another thread, started from inside a delivery: it must wait for the lock.
// Through the library its wait cannot be seen, so it is given time to reach it.
class WriterBehindTheDelivery {
 public:
  ~WriterBehindTheDelivery() {
    if (thread_.joinable()) thread_.join();
  }
  void Start(IMessageSubscription* plugin) {
    plugin_ = plugin;
    thread_ = std::thread([this] { result_ = plugin_->Subscribe(&subscriber_, 1, &kWriterKey); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  zel::ResultCode Finish() {
    thread_.join();
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
    return result_;
  }

 private:
  IMessageSubscription* plugin_ = nullptr;
  sim::RecordingSubscriber subscriber_;
  zel::ResultCode result_ = 1;
  std::thread thread_;
};

TEST_F(ShippedDelivery, CallsBackAndNestedDeliveriesNeverWait) {
  const uint32_t reportsBefore = LibraryReports();
  WriterBehindTheDelivery writer;
  sim::RecordingSubscriber newcomer;
  sim::RecordingSubscriber inner;
  std::vector<zel::ResultCode> answers;
  int32_t nested = -1;
  sim::RecordingSubscriber outer([&](const MessageKey&, IPropertyContainer*) {
    writer.Start(plugin_);
    answers.push_back(plugin_->Subscribe(&newcomer, 1, &kKey));
    answers.push_back(plugin_->Unsubscribe(&inner));
    nested = Deliver(kNestedKey);
  });
  ASSERT_EQ(plugin_->Subscribe(&outer, 1, &kKey), result::kNoError);
  ASSERT_EQ(plugin_->Subscribe(&inner, 1, &kNestedKey), result::kNoError);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] { EXPECT_EQ(Deliver(kKey), 0); });
  EXPECT_EQ(answers, (std::vector<zel::ResultCode>{result::kLocked, result::kLocked}));
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(inner.ReceivedCount(), 1u);
  EXPECT_EQ(LibraryReports() - reportsBefore, 1u);
  EXPECT_EQ(writer.Finish(), result::kNoError);
  EXPECT_EQ(newcomer.References(), 1);
  EXPECT_EQ(plugin_->Unsubscribe(&outer), result::kNoError);
  EXPECT_EQ(plugin_->Unsubscribe(&inner), result::kNoError);
}

TEST_F(ShippedDelivery, TheLastReferenceLetGoInsideADeliveryTearsDownAsItEnds) {
  sim::RecordingSubscriber dropping([&](const MessageKey&, IPropertyContainer*) {
    EXPECT_EQ(std::exchange(plugin_, nullptr)->Release(), 0u);
  });
  bool aliveAfterTheDrop = false;
  sim::RecordingSubscriber after([&](const MessageKey&, IPropertyContainer*) {
    aliveAfterTheDrop = library_->canUnloadModule()() == result::kFalse;
  });
  ASSERT_EQ(plugin_->Subscribe(&dropping, 1, &kKey), result::kNoError);
  ASSERT_EQ(plugin_->Subscribe(&after, 1, &kKey), result::kNoError);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] { Deliver(kKey); });
  EXPECT_TRUE(aliveAfterTheDrop);
  EXPECT_EQ(after.ReceivedCount(), 1u);
  EXPECT_EQ(dropping.References(), 1);
  EXPECT_EQ(after.References(), 1);
}

#if defined(_WIN32) && defined(__i386__)

constexpr DWORD kForeignCode = 0xE0AB0020u;

// Raises in Corvid's place at the first AddMessageHandler or RemoveMessageHandler.
void RaiseInCorvid(const char*, uint32_t, void* armed) {
  if (std::exchange(*static_cast<bool*>(armed), false)) {
    RaiseException(kForeignCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

TEST_F(ShippedDelivery, AStructuredExceptionUnderTheWriteGuardLeavesThePluginUsable) {
  sim::RecordingSubscriber subscriber;
  for (bool subscribing : {true, false}) {
    SCOPED_TRACE(subscribing ? "AddMessageHandler raises in Subscribe"
                             : "RemoveMessageHandler raises in Unsubscribe");
    if (!subscribing) {
      ASSERT_EQ(plugin_->Subscribe(&subscriber, 1, &kKey), result::kNoError);
    }
    bool armed = true;
    host_.corvid.SetHandlerOperationHook(&RaiseInCorvid, &armed);
    EXPECT_EQ(testsupport::CatchStructuredException(kForeignCode, testsupport::OnCaught::kUnwind,
                                                    [&] {
                                                      if (subscribing) {
                                                        plugin_->Subscribe(&subscriber, 1, &kKey);
                                                      } else {
                                                        plugin_->Unsubscribe(&subscriber);
                                                      }
                                                    }),
              1);
    host_.corvid.SetHandlerOperationHook(nullptr, nullptr);
    EXPECT_EQ(subscriber.References(), 1);
    // Each of these waits for the lock in exclusive mode: a lock left held would stop here.
    testsupport::WithinSeconds(kDeadlineSeconds, [&] {
      EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kUnspecifiedError);
      ASSERT_EQ(plugin_->Subscribe(&subscriber, 1, &kKey), result::kNoError);
      EXPECT_EQ(Deliver(kKey), result::kNoError);
      EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
    });
    EXPECT_EQ(subscriber.ReceivedCount(), subscribing ? 1u : 2u);
  }
  plugin_->AddRef();
  EXPECT_EQ(plugin_->Release(), 1u) << "the plug-in's hold on itself was given back";
}

// Raises in Corvid's place at each of the next RemoveMessageHandler calls it counts down.
void RaiseInEachRemoval(const char* operation, uint32_t, void* remaining) {
  auto* count = static_cast<int*>(remaining);
  if (std::strcmp(operation, "RemoveMessageHandler") != 0 || *count == 0) return;
  RaiseException(kForeignCode + static_cast<DWORD>((*count)--), EXCEPTION_NONCONTINUABLE, 0,
                 nullptr);
}

// The second RemoveMessageHandler raises while the first one's unwind completes the removal:
// the shipped library's guard resumes it, and the subscriber is neither routed to nor listed.
TEST_F(ShippedDelivery, ASecondStructuredExceptionDuringAnUnsubscribeStillCompletesIt) {
  sim::RecordingSubscriber subscriber;
  const MessageKey keys[] = {{0x51, 1}, {0x52, 1}, {0x53, 1}};
  ASSERT_EQ(plugin_->Subscribe(&subscriber, 3, keys), result::kNoError);
  int raises = 2;
  host_.corvid.SetHandlerOperationHook(&RaiseInEachRemoval, &raises);
  EXPECT_EQ(testsupport::CatchStructuredExceptions(kForeignCode, kForeignCode + 2,
                                                   testsupport::OnCaught::kUnwind,
                                                   [&] { plugin_->Unsubscribe(&subscriber); }),
            2);
  host_.corvid.SetHandlerOperationHook(nullptr, nullptr);
  EXPECT_EQ(subscriber.References(), 1);
  testsupport::WithinSeconds(kDeadlineSeconds, [&] {
    for (const MessageKey& key : keys) Deliver(key);
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kUnspecifiedError);
  });
  EXPECT_EQ(subscriber.ReceivedCount(), 0u);
}

#endif

}  // namespace
