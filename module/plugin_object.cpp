#include "module/plugin_object.h"

#include <new>

#include "bridge/delivery_frame.h"
#include "module/exception_to_result.h"
#include "module/object_count.h"
#include "module/reference_count.h"
#include "module/trace_record.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/memory/heap.h"
#include "zel/runtime_check.h"

namespace hdcorvid {
namespace {

constexpr char kInitialiseFailureText[] = "Failed to construct object; result = ";

class PluginObject final : public HdCorvidPlugin {
 public:
  explicit PluginObject(zel::IHostServices* hostServices) : HdCorvidPlugin(hostServices) {}

  // Storage from the allocator, the module count raised before construction; a throwing
  // constructor restores both.
  static PluginObject* Create(zel::IAllocator* allocator, zel::IHostServices* hostServices) {
    void* storage = zel::AllocateBlock(allocator, sizeof(PluginObject));
    IncrementModuleObjectCount();
    try {
      return new (storage) PluginObject(hostServices);
    } catch (...) {
      DecrementModuleObjectCount();
      zel::FreeBlock(allocator, storage);
      throw;
    }
  }

  uint32_t ZEL_CALL AddRef() noexcept override { return references_.Increment(); }

  // The last Release inside one of the plug-in's own deliveries on this thread leaves the
  // teardown to the outermost of them, which runs it as it ends: no delivery runs in freed
  // memory.
  uint32_t ZEL_CALL Release() noexcept override {
    uint32_t count = references_.Decrement();
    if (count != 0) return count;
    DeliveryFrame* delivery = DeliveryFrame::OutermostOf(*this);
    if (delivery == nullptr) {
      TearDown();
      return 0;
    }
    references_.HoldForTeardown();
    delivery->DeferTeardown();
    return 0;
  }

  ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override {
    if (out == nullptr) return zel::result::kInvalidArgument;
    zel::IObject* chosen = nullptr;
    if (iid == zel::iid::kObject || iid == iid::kMessageSubscription) {
      chosen = static_cast<IMessageSubscription*>(this);
    } else if (iid == iid::kPluginSecondary) {
      chosen = static_cast<IPluginSecondary*>(this);
    }
    *out = chosen;
    if (chosen == nullptr) return zel::result::kInterfaceNotSupported;
    chosen->AddRef();
    return zel::result::kNoError;
  }

 private:
  ~PluginObject() = default;

  // Storage goes back to the allocator it came from, held across the destructor. A
  // subscriber released during Deinitialise may call back into the plug-in.
  void TearDown() noexcept {
    references_.HoldForTeardown();
    zel::RefPtr<zel::IAllocator> allocator = zel::RefPtr<zel::IAllocator>::Share(this->allocator());
    Deinitialise();
    this->~PluginObject();
    DecrementModuleObjectCount();
    zel::FreeBlock(allocator.get(), this);
  }

  ReferenceCount references_;
};

// Steps 2 to 8 of the creation: storage from the host allocator and construction. A
// failed allocator lookup is returned as it is; exceptions are converted and traced.
zel::ResultCode ConstructPlugin(zel::IHostServices* hostServices, PluginObject** plugin) noexcept {
  zel::RefPtr<zel::IAllocator> allocator;
  zel::ResultCode result = zel::GetService(hostServices, zel::iid::kAllocator, &allocator);
  if (zel::Failed(result)) return result;
  try {
    *plugin = PluginObject::Create(allocator.get(), hostServices);
  } catch (...) {
    return ConstructionExceptionToResult(hostServices);
  }
  return zel::result::kNoError;
}

}  // namespace

zel::ResultCode CreatePlugin(zel::IHostServices* hostServices, zel::InterfaceId iid,
                             void** out) noexcept {
  if (out == nullptr) return zel::result::kInvalidArgument;
  *out = nullptr;
  ZEL_CHECK(hostServices != nullptr);
  PluginObject* plugin = nullptr;
  zel::ResultCode result = ConstructPlugin(hostServices, &plugin);
  if (zel::Failed(result)) return result;
  result = plugin->Initialise();
  if (zel::Failed(result)) {
    if (hostServices != nullptr) TraceResultLine(hostServices, kInitialiseFailureText, result);
    plugin->Release();
    return result;
  }
  ZEL_CHECK(plugin != nullptr);
  result = plugin->QueryInterface(iid, out);
  plugin->Release();
  return result;
}

}  // namespace hdcorvid
