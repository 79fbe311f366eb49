#include "module/plugin_object.h"

#include <utility>

#include "bridge/delivery_frame.h"
#include "module/boundary.h"
#include "module/counted_object.h"
#include "module/trace_record.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {
namespace {

constexpr char kInitialiseFailureText[] = "Failed to construct object; result = ";

class PluginObject final
    : public CountedObject<PluginObject, HdCorvidPlugin,
                           Serves<IMessageSubscription, iid::kMessageSubscription>,
                           Serves<IPluginSecondary, iid::kPluginSecondary>> {
 public:
  // Storage from the allocator; a throwing constructor gives it back.
  static PluginObject* Create(zel::IAllocator* allocator, zel::IHostServices* hostServices) {
    return Construct(allocator, hostServices);
  }

 private:
  friend CountedObject;

  explicit PluginObject(zel::IHostServices* hostServices) : CountedObject(hostServices) {}
  ~PluginObject() = default;

  // The last Release inside one of the plug-in's own deliveries on this thread leaves the
  // teardown to the outermost of them, which runs it as it ends: no delivery runs in freed
  // memory.
  void OnLastRelease() noexcept {
    DeliveryFrame* delivery = DeliveryFrame::OutermostOf(*this);
    if (delivery == nullptr) {
      TearDown();
      return;
    }
    references_.HoldForTeardown();
    delivery->DeferTeardown();
  }

  // Storage goes back to the allocator it came from, held across the destructor. A
  // subscriber released during Deinitialise may call back into the plug-in. A structured
  // exception from a subscriber, Corvid or the host during the teardown completes it on its
  // unwind pass: the guard resumes Deinitialise where it stopped and destroys the object once.
  void TearDown() noexcept {
    references_.HoldForTeardown();
    zel::GuardedRef<zel::IAllocator> allocator(TakeAllocator());
    zel::Guard finish([this, &allocator, destroyed = false]() mutable noexcept {
      // Resumed after Destroy, the storage is gone: nothing of it may be read.
      if (destroyed) return;
      Deinitialise();
      destroyed = true;
      Destroy(allocator.held().get());
    });
  }
};

// The creation's first half: the allocator looked up in the host services, the plug-in's
// storage taken from it (the module's object count raised with it) and the plug-in
// constructed there with its host services. A failed allocator lookup is returned as it is;
// exceptions are converted and traced. CreatePlugin then initialises the plug-in, hands out
// the interface asked for and gives back the creation's own reference.
zel::ResultCode ConstructPlugin(zel::IHostServices* hostServices, PluginObject** plugin) noexcept {
  zel::GuardedRef<zel::IAllocator> allocator(std::in_place);
  zel::ResultCode result = zel::GetService(hostServices, zel::iid::kAllocator, &allocator.held());
  if (zel::Failed(result)) return result;
  return AtBoundary(
      [&] {
        *plugin = PluginObject::Create(allocator.held().get(), hostServices);
        return zel::result::kNoError;
      },
      ConstructionFailure{hostServices});
}

}  // namespace

zel::ResultCode CreatePlugin(zel::IHostServices* hostServices, zel::InterfaceId iid,
                             void** out) noexcept {
  if (out == nullptr) return zel::result::kInvalidArgument;
  *out = nullptr;
  ZEL_CHECK(hostServices != nullptr);
  // Released, and so torn down, however creation is left.
  zel::Guard<PluginObject*, zel::ReleaseIt> plugin(nullptr);
  zel::ResultCode result = ConstructPlugin(hostServices, &plugin.held());
  if (zel::Failed(result)) return result;
  result = plugin.held()->Initialise();
  if (zel::Failed(result)) {
    if (hostServices != nullptr) TraceResultLine(hostServices, kInitialiseFailureText, result);
    return result;
  }
  ZEL_CHECK(plugin.held() != nullptr);
  return plugin.held()->QueryInterface(iid, out);
}

}  // namespace hdcorvid
