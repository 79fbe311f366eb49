/*
 * Creates class factories and hands them out by class id. The lookup accepts one id, builds a
 * factory on the process heap, queries it for the factory interface and drops its own reference,
 * which leaves the caller's as the only one. A factory raises the module count while it lives, so
 * the module does not report itself unloadable, and it forwards instance creation to CreatePlugin.
 */
#include "module/factory.h"

#include <new>

#include "hdcorvid/plugin.h"
#include "module/exception_to_result.h"
#include "module/object_count.h"
#include "module/plugin_object.h"
#include "module/reference_count.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/memory/heap.h"
#include "zel/runtime_check.h"

namespace hdcorvid {
namespace {

// Holds nothing but its count; any number of plug-ins may be created from one factory.
class HdCorvidPluginFactory final : public zel::IObjectFactory {
 public:
  // Storage from the process heap; throws std::bad_alloc.
  static HdCorvidPluginFactory* Create() {
    // Allocation comes before the count: if it throws, the count is still unchanged and nothing
    // needs undoing.
    void* storage = zel::AllocateBlock(nullptr, sizeof(HdCorvidPluginFactory));
    IncrementModuleObjectCount();
    return new (storage) HdCorvidPluginFactory();
  }

  uint32_t ZEL_CALL AddRef() noexcept override { return references_.Increment(); }

  uint32_t ZEL_CALL Release() noexcept override {
    uint32_t count = references_.Decrement();
    if (count == 0) TearDown();
    return count;
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override {
    if (out == nullptr) return zel::result::kInvalidArgument;
    if (iid != zel::iid::kObject && iid != zel::iid::kObjectFactory) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    *out = static_cast<zel::IObjectFactory*>(this);
    AddRef();
    return zel::result::kNoError;
  }

  zel::ResultCode ZEL_CALL CreateInstance(zel::IHostServices* hostServices, zel::InterfaceId iid,
                                          void** out) noexcept override {
    return CreatePlugin(hostServices, iid, out);
  }

 private:
  HdCorvidPluginFactory() = default;
  ~HdCorvidPluginFactory() = default;

  void TearDown() noexcept {
    DecrementModuleObjectCount();
    this->~HdCorvidPluginFactory();
    // The null allocator matches the one in Create, so the block returns to where it came from.
    zel::FreeBlock(nullptr, this);
  }

  ReferenceCount references_;
};

}  // namespace

zel::ResultCode GetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                 zel::IObject** out) noexcept {
  if (out == nullptr) return zel::result::kInvalidArgument;
  *out = nullptr;
  if (classId != kPluginClassId) return zel::result::kNotImplemented;
  HdCorvidPluginFactory* factory = nullptr;
  try {
    factory = HdCorvidPluginFactory::Create();
  } catch (...) {
    return ConstructionExceptionToResult(hostServices);
  }
  zel::ResultCode result =
      factory->QueryInterface(zel::iid::kObjectFactory, reinterpret_cast<void**>(out));
  // The count is 1 after creation, 2 after a successful query and 1 again here; after a failed
  // query this call frees the factory.
  factory->Release();
  return result;
}

}  // namespace hdcorvid
