// The two exported entry points.
#include "hdcorvid/plugin.h"
#include "module/factory.h"
#include "module/object_count.h"
#include "zel/rtl/error_handling/result_codes.h"

extern "C" zel::ResultCode ZEL_CALL zelCanUnloadModule() {
  // Zero live objects permits unloading; a single factory still held by the host makes the count 1
  // and the answer kFalse.
  return hdcorvid::ModuleObjectCount() == 0 ? zel::result::kNoError : zel::result::kFalse;
}

extern "C" zel::ResultCode ZEL_CALL zelGetObjectFactory(zel::IHostServices* hostServices,
                                                        uint32_t classId, zel::IObject** out) {
  // The callee checks the arguments and converts exceptions.
  return hdcorvid::GetObjectFactory(hostServices, classId, out);
}
