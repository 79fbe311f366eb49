// Structured exceptions around a delivery on 32-bit Windows: one raised by a subscriber
// reaches the host's handler with the plug-in's lock left once; a continuable one resumes
// with the lock still held; C++ exceptions and normal returns leave fs:[0] as they found it.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/variant_values.h"
#include "bridge/dispatch.h"
#include "bridge/hdcorvid_plugin.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/check_reports.h"
#include "tests/support/plugin_under_test.h"
#include "tests/support/structured_exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/platform.h"

namespace {

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
using testsupport::CatchStructuredException;
using testsupport::ExceptionChainHead;
using testsupport::OnCaught;
namespace result = zel::result;

constexpr uint32_t kSerialized = 0xFFFFFFFFu;

void SetResult(IPropertyContainer* view, int32_t value) {
  zel::Variant number{};
  hdcorvid::SetInt32(number, value);
  EXPECT_EQ(view->SetValue("CorvidProcessingEventResult", &number), result::kNoError);
}

// Asserted before anything that takes the lock exclusively, which would otherwise wait forever.
::testing::AssertionResult LockFree(zel::ReaderWriterLock& lock) {
  zel::LockCounters counters = lock.counters();
  if (counters.state == 0 && counters.waitingReaders == 0 && counters.waitingWriters == 0) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "state " << counters.state << ", waiting readers " << counters.waitingReaders
         << ", waiting writers " << counters.waitingWriters;
}

class StructuredExceptionDispatch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testsupport::TakeFirstUseHeapBlocks(); }

  void SetUp() override {
    heapBlocks_ = testsupport::ProcessHeapBlocks();
    plugin_ = testsupport::CreatePlugin(host_);
    ASSERT_NE(plugin_, nullptr);
  }

  void TearDown() override {
    EXPECT_EQ(plugin_->Release(), 0u);
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_EQ(testsupport::ProcessHeapBlocks(), heapBlocks_);
  }

  void Subscribe(sim::RecordingSubscriber& subscriber, MessageKey key) {
    ASSERT_EQ(plugin_->Subscribe(&subscriber, 1, &key), result::kNoError);
  }

  // As Corvid calls it, without the sim's frames in between.
  int32_t Receive(uint32_t messageClass, uint32_t messageId) {
    return hdcorvid::ReceiveProcedure(Receiver(), messageClass, messageId, 0, nullptr, 0, nullptr,
                                      kSerialized);
  }

  // The Corvid object whose context property holds the plug-in.
  corvid::CorvidObject* Receiver() {
    for (const std::string& name : host_.corvid.LiveObjects()) {
      if (host_.corvid.PointerProperty(name, corvid::kReceiverContextProperty) == plugin_) {
        return host_.corvid.Object(name);
      }
    }
    ADD_FAILURE() << "no receiver holds the plug-in";
    return nullptr;
  }

  // A Win32 thread's body: one delivery; 1 when it returns.
  static DWORD WINAPI ReceiveOnThread(void* test) {
    static_cast<StructuredExceptionDispatch*>(test)->Receive(3, 4);
    return 1;
  }

  hdcorvid::HdCorvidPlugin& plugin() { return *static_cast<hdcorvid::HdCorvidPlugin*>(plugin_); }
  zel::ReaderWriterLock& lock() { return plugin().lock(); }

  size_t heapBlocks_ = 0;
  sim::Host host_;
  hdcorvid::IMessageSubscription* plugin_ = nullptr;
};

struct Raise {
  const char* name;
  DWORD code;
  void (*raise)();
};

const Raise kRaises[] = {
    {"RaiseException, non-continuable", 0xE0AB0001u,
     [] { RaiseException(0xE0AB0001u, EXCEPTION_NONCONTINUABLE, 0, nullptr); }},
    {"access violation: a write through a null pointer", EXCEPTION_ACCESS_VIOLATION,
     [] {
       volatile int* volatile target = nullptr;
       *target = 1;
     }},
};

// With another reader in the lock as well, leaving it twice would free it silently.
TEST_F(StructuredExceptionDispatch, ReachesTheHostsHandlerWithTheLockLeftOnce) {
  for (const Raise& raise : kRaises) {
    for (bool otherReader : {false, true}) {
      SCOPED_TRACE(std::string(raise.name) + (otherReader ? ", another reader inside" : ""));
      testsupport::CheckReportScope checks;
      int32_t stateInside = 0;
      sim::RecordingSubscriber raising([&](const MessageKey&, IPropertyContainer*) {
        stateInside = lock().counters().state;
        raise.raise();
      });
      sim::RecordingSubscriber later(
          [](const MessageKey&, IPropertyContainer* view) { SetResult(view, 5); });
      Subscribe(raising, {3, 4});
      Subscribe(later, {3, 4});
      if (otherReader) {
        ASSERT_FALSE(lock().TryEnterRead());
      }
      const void* head = ExceptionChainHead();

      int32_t received = -1;
      EXPECT_EQ(CatchStructuredException(raise.code, OnCaught::kUnwind,
                                         [&] { received = Receive(3, 4); }),
                1);
      EXPECT_EQ(received, -1);
      EXPECT_EQ(stateInside, otherReader ? 2 : 1);
      EXPECT_EQ(later.ReceivedCount(), 0u);
      EXPECT_EQ(ExceptionChainHead(), head);
      EXPECT_EQ(lock().counters().state, otherReader ? 1 : 0);
      if (otherReader) lock().LeaveLock();
      ASSERT_TRUE(LockFree(lock()));
      EXPECT_EQ(checks.reports(), 0u);

      // The plug-in goes on: subscribing, delivering, unsubscribing.
      sim::RecordingSubscriber newcomer(
          [](const MessageKey&, IPropertyContainer* view) { SetResult(view, 9); });
      Subscribe(newcomer, {3, 4});
      EXPECT_EQ(plugin_->Unsubscribe(&raising), result::kNoError);
      EXPECT_EQ(Receive(3, 4), 9);
      EXPECT_EQ(later.ReceivedCount(), 1u);
      EXPECT_EQ(newcomer.ReceivedCount(), 1u);
      EXPECT_EQ(plugin_->Unsubscribe(&later), result::kNoError);
      EXPECT_EQ(plugin_->Unsubscribe(&newcomer), result::kNoError);
      ASSERT_TRUE(LockFree(lock()));
      EXPECT_EQ(ExceptionChainHead(), head);
    }
  }
}

// An exit unwind (RtlUnwind without a target frame; wine passes EXCEPTION_UNWINDING and
// EXCEPTION_EXIT_UNWIND) followed by ExitThread abandons the delivery as well.
TEST_F(StructuredExceptionDispatch, AThreadEndedByAnExitUnwindLeavesTheLock) {
  testsupport::CheckReportScope checks;
  sim::RecordingSubscriber ending([](const MessageKey&, IPropertyContainer*) {
    RtlUnwind(nullptr, nullptr, nullptr, nullptr);
    ExitThread(0);
  });
  Subscribe(ending, {3, 4});
  HANDLE thread = CreateThread(nullptr, 0, &ReceiveOnThread, this, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  DWORD exitCode = 1;
  EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
  EXPECT_EQ(exitCode, 0u);
  CloseHandle(thread);
  EXPECT_EQ(ending.ReceivedCount(), 1u);
  ASSERT_TRUE(LockFree(lock()));
  EXPECT_EQ(checks.reports(), 0u);
  EXPECT_EQ(plugin_->Unsubscribe(&ending), result::kNoError);
}

// The first pass leaves the delivery alone: the subscriber goes on with the lock held and the
// delivery leaves it once, at its end.
TEST_F(StructuredExceptionDispatch, AContinuableExceptionResumesInsideTheDelivery) {
  struct Case {
    const char* name;
    DWORD code;
    bool resumedAboveTheDelivery;  // else by the test program's vectored handler
  };
  const Case cases[] = {
      {"the runtime-check report, resumed by the host's vectored handler",
       zel::platform::kRuntimeCheckExceptionCode, false},
      {"a continuable exception, resumed on the first pass by a handler above the delivery",
       0xE0AB0002u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CheckReportScope checks;
    std::vector<int32_t> statesInside;
    sim::RecordingSubscriber raising([&](const MessageKey&, IPropertyContainer* view) {
      statesInside.push_back(lock().counters().state);
      if (c.resumedAboveTheDelivery) {
        RaiseException(c.code, 0, 0, nullptr);
      } else {
        zel::platform::RaiseRuntimeCheckReport();
      }
      statesInside.push_back(lock().counters().state);
      SetResult(view, 7);
    });
    Subscribe(raising, {3, 4});
    const void* head = ExceptionChainHead();
    int32_t received = -1;
    EXPECT_EQ(
        CatchStructuredException(c.code, OnCaught::kResume, [&] { received = Receive(3, 4); }),
        c.resumedAboveTheDelivery ? 1 : 0);
    EXPECT_EQ(received, 7);
    EXPECT_EQ(statesInside, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(ExceptionChainHead(), head);
    ASSERT_TRUE(LockFree(lock()));
    // A second leave of the lock would be a failed runtime check, one more report.
    EXPECT_EQ(checks.reports(), c.resumedAboveTheDelivery ? 0u : 1u);
    EXPECT_EQ(plugin_->Unsubscribe(&raising), result::kNoError);
  }
}

// Inside ProcessMessage one record more is linked, a local of the delivery on this thread's
// stack; after the delivery, however it ended, the chain is as before.
TEST_F(StructuredExceptionDispatch, CppExceptionsAndReturnsLeaveTheChainAsTheyFoundIt) {
  struct Outcome {
    const char* name;
    std::function<void()> act;
    bool throws;
    zel::ResultCode result;
    uint32_t reports;  // an exception of no known type is a failed runtime check
  };
  const Outcome outcomes[] = {
      {"a normal return", [] {}, false, 6, 0},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, true, result::kOutOfMemory, 0},
      {"std::runtime_error", [] { throw std::runtime_error("subscriber failed"); }, true,
       result::kUnknownException, 0},
      {"an int", [] { throw 42; }, true, result::kUnknownException, 1},
  };
  for (const Outcome& outcome : outcomes) {
    SCOPED_TRACE(outcome.name);
    testsupport::CheckReportScope checks;
    const void* head = ExceptionChainHead();
    const void* headInside = nullptr;
    const void* previousInside = nullptr;
    sim::RecordingSubscriber subscriber([&](const MessageKey&, IPropertyContainer* view) {
      headInside = ExceptionChainHead();
      previousInside = testsupport::PreviousRecord(headInside);
      SetResult(view, 6);
      outcome.act();
    });
    Subscribe(subscriber, {3, 4});
    EXPECT_EQ(Receive(3, 4), outcome.result);
    EXPECT_EQ(ExceptionChainHead(), head);
    ASSERT_NE(headInside, nullptr);
    EXPECT_NE(headInside, head);
    EXPECT_EQ(previousInside, head);
    EXPECT_TRUE(testsupport::OnThreadStack(headInside));
    EXPECT_LT(headInside, static_cast<const void*>(&headInside));

    // Dispatch itself lets the exception out to its caller.
    bool threw = false;
    try {
      hdcorvid::Dispatch(plugin(), {3, 4}, nullptr, nullptr);
    } catch (...) {
      threw = true;
    }
    EXPECT_EQ(threw, outcome.throws);
    EXPECT_EQ(ExceptionChainHead(), head);
    // A key without subscribers returns early.
    EXPECT_EQ(hdcorvid::Dispatch(plugin(), {3, 5}, nullptr, nullptr), result::kNoError);
    EXPECT_EQ(ExceptionChainHead(), head);
    ASSERT_TRUE(LockFree(lock()));
    EXPECT_EQ(checks.reports(), outcome.reports);
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber), result::kNoError);
  }
}

}  // namespace

#endif
