#include "module/factory.h"

#include "hdcorvid/plugin.h"
#include "module/boundary.h"
#include "module/counted_object.h"
#include "module/plugin_object.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid {
namespace {

// Holds nothing but its count; any number of plug-ins may be created from one factory.
class HdCorvidPluginFactory final
    : public CountedObject<HdCorvidPluginFactory, zel::IObjectFactory,
                           Serves<zel::IObjectFactory, zel::iid::kObjectFactory>> {
 public:
  // Storage from the process heap; throws std::bad_alloc.
  static HdCorvidPluginFactory* Create() { return Construct(nullptr); }

  zel::ResultCode ZEL_CALL CreateInstance(zel::IHostServices* hostServices, zel::InterfaceId iid,
                                          void** out) noexcept override {
    return CreatePlugin(hostServices, iid, out);
  }

 private:
  friend CountedObject;

  HdCorvidPluginFactory() = default;
  ~HdCorvidPluginFactory() = default;

  void OnLastRelease() noexcept { Destroy(nullptr); }
};

}  // namespace

zel::ResultCode GetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                 zel::IObject** out) noexcept {
  if (out == nullptr) return zel::result::kInvalidArgument;
  *out = nullptr;
  if (classId != kPluginClassId) return zel::result::kNotImplemented;
  HdCorvidPluginFactory* factory = nullptr;
  zel::ResultCode result = AtBoundary(
      [&] {
        factory = HdCorvidPluginFactory::Create();
        return zel::result::kNoError;
      },
      ConstructionFailure{hostServices});
  if (zel::Failed(result)) return result;
  result = factory->QueryInterface(zel::iid::kObjectFactory, reinterpret_cast<void**>(out));
  factory->Release();
  return result;
}

}  // namespace hdcorvid
