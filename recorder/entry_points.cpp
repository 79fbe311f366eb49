// The recorder's two exported entry points, the module's own in front of it.
#include <memory>

#include "hdcorvid/plugin.h"
#include "recorder/module_link.h"
#include "recorder/recording.h"
#include "recorder/wrappers.h"
#include "zel/rtl/error_handling/result_codes.h"

extern "C" zel::ResultCode ZEL_CALL zelCanUnloadModule() {
  const hdcorvid_recorder::ModuleEntryPoints& module = hdcorvid_recorder::Module();
  if (hdcorvid_recorder::LiveObjects() != 0) return zel::result::kFalse;
  return module.canUnloadModule == nullptr ? zel::result::kNoError : module.canUnloadModule();
}

// The module's factory comes back in the recorder's, which reads the recording options at
// each CreateInstance.
extern "C" zel::ResultCode ZEL_CALL zelGetObjectFactory(zel::IHostServices* hostServices,
                                                        uint32_t classId, zel::IObject** out) {
  try {
    const hdcorvid_recorder::ModuleEntryPoints& module = hdcorvid_recorder::Module();
    if (module.getObjectFactory == nullptr) {
      if (out != nullptr) *out = nullptr;
      return zel::result::kNotFound;
    }
    if (out == nullptr) return module.getObjectFactory(hostServices, classId, out);
    zel::IObject* factory = nullptr;
    const zel::ResultCode result = module.getObjectFactory(hostServices, classId, &factory);
    *out = factory;
    if (result < 0 || factory == nullptr) return result;
    auto* moduleFactory = static_cast<zel::IObjectFactory*>(factory);
    try {
      *out = std::make_unique<hdcorvid_recorder::RecordingFactory>(moduleFactory).release();
    } catch (...) {
      hdcorvid_recorder::TraceLine(hostServices)
          .Write("out of memory at the factory; not recording");
      *out = factory;  // the module's own: what the host would get without the recorder
    }
    return result;
  } catch (...) {
    if (out != nullptr) *out = nullptr;
    return zel::result::kOutOfMemory;
  }
}
