// Subscribers whose Release calls back into the plug-in, or drops the last reference to it,
// on each path where the plug-in gives a subscriber reference back: Unsubscribe, a refused
// Subscribe, and teardown. None of them may deadlock or touch freed memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "module/object_count.h"
#include "sim/counted.h"
#include "sim/host.h"
#include "sim/subscriber.h"
#include "tests/support/deadline.h"
#include "tests/support/plugin_under_test.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::MessageKey;
namespace result = zel::result;

constexpr MessageKey kKey = {0x21, 1};
constexpr MessageKey kOtherKey = {0x22, 1};

// Runs its action once, when a Release brings it back to the owner's reference alone.
class ReleaseHook final : public sim::Counted<hdcorvid::IMessageSubscriber, 0x5B5C0002> {
 public:
  uint32_t ZEL_CALL Release() override {
    uint32_t count = Counted::Release();
    if (count == 1 && action) std::exchange(action, nullptr)();
    return count;
  }
  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey*,
                                          hdcorvid::IPropertyContainer*) override {
    return result::kNoError;
  }

  std::function<void()> action;
};

enum class Path { kUnsubscribe, kRefusedSubscribe, kTeardown };
enum class Hook { kCallsBack, kDropsPlugin };

struct Case {
  const char* name;
  Path path;
  Hook hook;
};

class ReentrantRelease : public ::testing::TestWithParam<Case> {
 protected:
  zel::ResultCode Subscribe(hdcorvid::IMessageSubscriber* subscriber, MessageKey key) {
    return plugin_->Subscribe(subscriber, 1, &key);
  }

  sim::Host host_;
  IMessageSubscription* plugin_ = nullptr;
  ReleaseHook hooked_;
  sim::RecordingSubscriber other_;
};

TEST_P(ReentrantRelease, NeitherDeadlocksNorOutlivesThePlugin) {
  const Case& c = GetParam();
  plugin_ = testsupport::CreatePlugin(host_);
  ASSERT_NE(plugin_, nullptr);
  zel::ResultCode callBackUnsubscribe = 1, callBackSubscribe = 1;
  if (c.hook == Hook::kCallsBack) {
    hooked_.action = [&] {
      callBackUnsubscribe = plugin_->Unsubscribe(&hooked_);
      callBackSubscribe = Subscribe(&other_, kOtherKey);
    };
  } else {
    plugin_->AddRef();  // the subscriber's own, given back from its Release
    hooked_.action = [&] { plugin_->Release(); };
  }

  testsupport::WithinSeconds(20, [&] {
    // Where the subscriber drops the plug-in, the host has let its own reference go first.
    if (c.path == Path::kRefusedSubscribe) {
      host_.corvid.FailOperation("AddMessageHandler", result::kNotFound);
      if (c.hook == Hook::kDropsPlugin) {
        EXPECT_EQ(plugin_->Release(), 1u);
      }
      EXPECT_EQ(Subscribe(&hooked_, kKey), result::kUnspecifiedError);
      return;
    }
    ASSERT_EQ(Subscribe(&hooked_, kKey), result::kNoError);
    if (c.hook == Hook::kDropsPlugin) {
      EXPECT_EQ(plugin_->Release(), 1u);
    }
    if (c.path == Path::kUnsubscribe) {
      EXPECT_EQ(plugin_->Unsubscribe(&hooked_), result::kNoError);
    } else {
      EXPECT_EQ(plugin_->Release(), 0u);
    }
  });

  EXPECT_EQ(hooked_.action, nullptr) << "the plug-in never gave its reference back";
  if (c.hook == Hook::kCallsBack) {
    EXPECT_EQ(callBackUnsubscribe, result::kUnspecifiedError);  // no longer subscribed
    // During teardown the new subscription is taken out again with the rest.
    EXPECT_EQ(callBackSubscribe, result::kNoError);
    if (c.path != Path::kTeardown) {
      EXPECT_EQ(plugin_->Unsubscribe(&other_), result::kNoError);
      EXPECT_EQ(plugin_->Release(), 0u);
    }
  }
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), 0);
  EXPECT_EQ(hooked_.References(), 1);
  EXPECT_EQ(other_.References(), 1);
  EXPECT_TRUE(hooked_.Errors().empty());
  std::string why;
  EXPECT_TRUE(host_.Balanced(&why)) << why;
  EXPECT_TRUE(host_.corvid.Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ReentrantRelease,
    ::testing::Values(Case{"UnsubscribeCallsBack", Path::kUnsubscribe, Hook::kCallsBack},
                      Case{"UnsubscribeDropsPlugin", Path::kUnsubscribe, Hook::kDropsPlugin},
                      Case{"RefusedSubscribeCallsBack", Path::kRefusedSubscribe, Hook::kCallsBack},
                      Case{"RefusedSubscribeDropsPlugin", Path::kRefusedSubscribe,
                           Hook::kDropsPlugin},
                      Case{"TeardownCallsBack", Path::kTeardown, Hook::kCallsBack}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
