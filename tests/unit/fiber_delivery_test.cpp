// On Windows the plug-in's promises about calls from inside a delivery hold per fiber: the
// delivery's mark lives in the fiber's own chain of exception records, which SwitchToFiber
// saves and restores with the fiber. A fiber that the delivering thread switches to inside
// ProcessMessage is outside the delivery: its Subscribe on the delivering plug-in waits for
// the delivery's hold, which its own thread keeps, so it never returns (include/hdcorvid/
// plugin.h). The test sees that wait through a time-out, then frees it by leaving the
// delivery's hold in its place and taking it again once the Subscribe is through.
#include <gtest/gtest.h>

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <string>
#include <thread>

#include "bridge/hdcorvid_plugin.h"
#include "hdcorvid/plugin.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/check_reports.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;
namespace result = zel::result;

constexpr MessageKey kKey = {0x41, 1};
constexpr MessageKey kOtherKey = {0x42, 1};
constexpr DWORD kTimeoutMs = 1500;

struct Event {
  Event() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(handle); }
  HANDLE handle;
};

// What the second fiber does, and what it hands back to the first.
struct OtherFiber {
  IMessageSubscription* plugin;
  sim::RecordingSubscriber* newcomer;
  void* deliveringFiber;
  HANDLE subscribed;
  HANDLE holdRestored;
  zel::ResultCode answer = 1;

  static void WINAPI Run(void* context) {
    auto* self = static_cast<OtherFiber*>(context);
    self->answer = self->plugin->Subscribe(self->newcomer, 1, &kOtherKey);
    SetEvent(self->subscribed);
    WaitForSingleObject(self->holdRestored, INFINITE);
    SwitchToFiber(self->deliveringFiber);
  }
};

TEST(FiberDelivery, ASubscribeFromAnotherFiberOfTheDeliveringThreadWaitsForTheDelivery) {
  sim::Host host;
  IMessageSubscription* plugin = testsupport::CreatePlugin(host);
  ASSERT_NE(plugin, nullptr);
  zel::ReaderWriterLock& lock = static_cast<hdcorvid::HdCorvidPlugin*>(plugin)->lock();
  sim::RecordingSubscriber newcomer;
  Event subscribed;
  Event holdRestored;
  OtherFiber other{plugin, &newcomer, nullptr, subscribed.handle, holdRestored.handle};
  sim::RecordingSubscriber switching([&](const MessageKey&, IPropertyContainer*) {
    other.deliveringFiber = ConvertThreadToFiber(nullptr);
    ASSERT_NE(other.deliveringFiber, nullptr);
    void* fiber = CreateFiber(0, &OtherFiber::Run, &other);
    ASSERT_NE(fiber, nullptr);
    SwitchToFiber(fiber);
    DeleteFiber(fiber);
    ConvertFiberToThread();
  });
  ASSERT_EQ(plugin->Subscribe(&switching, 1, &kKey), result::kNoError);

  testsupport::CheckReportScope checks;
  std::thread delivering([&] {
    host.corvid.Deliver(kKey.messageClass, kKey.messageId, nullptr, nullptr, 0xFFFFFFFFu);
  });
  // The documented deadlock: the Subscribe waits as long as the delivery holds the lock.
  EXPECT_EQ(WaitForSingleObject(subscribed.handle, kTimeoutMs), static_cast<DWORD>(WAIT_TIMEOUT));
  const zel::LockCounters waiting = lock.counters();
  EXPECT_EQ(waiting.state, 1);
  EXPECT_EQ(waiting.waitingWriters, 1);

  // Freed in the delivery's place: its hold left (to the waiting writer), then taken again.
  lock.LeaveLock();
  ASSERT_EQ(WaitForSingleObject(subscribed.handle, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_FALSE(lock.TryEnterRead());
  SetEvent(holdRestored.handle);
  delivering.join();

  // Outside the delivery's fiber the call is an ordinary one: it went through, unreported.
  EXPECT_EQ(other.answer, result::kNoError);
  EXPECT_EQ(checks.reports(), 0u);
  EXPECT_EQ(lock.counters().state, 0);
  EXPECT_EQ(plugin->Unsubscribe(&newcomer), result::kNoError);
  EXPECT_EQ(plugin->Unsubscribe(&switching), result::kNoError);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
  std::string why;
  EXPECT_TRUE(host.Balanced(&why)) << why;
}

}  // namespace

#endif
