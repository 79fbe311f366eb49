// The export every faulty module shares; FAULTY_MODULE_VERSION makes a module of another
// version of the contract, FAULTY_NO_VERSION one that never writes its version.
#include <string.h>

#include "faulty_module.h"

#if !defined(FAULTY_MODULE_VERSION)
#define FAULTY_MODULE_VERSION hdcorvid::kSubscriberModuleVersion
#endif

namespace faulty {

// Starts from a zeroed Variant, so the bytes of the value field that the four bytes of number
// don't fill stay zero.
void SetResult(hdcorvid::IPropertyContainer& view, int32_t number) {
  zel::Variant value{};
  value.tag = zel::variant_tag::kInt32;
  memcpy(value.value, &number, sizeof number);
  view.SetValue(hdcorvid::kProcessingResultName, &value);
}

}  // namespace faulty

HDCORVID_EXPORT_CREATE_SUBSCRIBER;

extern "C" zel::ResultCode ZEL_CALL hdcorvidCreateSubscriber(uint32_t callerVersion,
                                                             zel::IHostServices* hostServices,
                                                             const char* name,
                                                             uint32_t* moduleVersion,
                                                             hdcorvid::IMessageSubscriber** out) {
#if !defined(FAULTY_NO_VERSION)
  // Written before the checks below, so a caller refused for its version still learns the module's
  // own version.
  if (moduleVersion != nullptr) *moduleVersion = FAULTY_MODULE_VERSION;
#else
  (void)moduleVersion;
#endif
  if (out == nullptr) return zel::result::kInvalidArgument;
  *out = nullptr;
  // With FAULTY_MODULE_VERSION 2, a caller passing 1 gets kInvalidVersion, a null *out and 2 in
  // *moduleVersion.
  if (callerVersion != FAULTY_MODULE_VERSION) return zel::result::kInvalidVersion;
  if (hostServices == nullptr || name == nullptr) return zel::result::kInvalidArgument;
  if (strcmp(name, "faulty") != 0) return zel::result::kNotFound;
  *out = faulty::MakeSubscriber(*hostServices);
  // A null from MakeSubscriber is reported as out of memory whatever its cause, even a failed
  // service lookup there.
  return *out != nullptr ? zel::result::kNoError : zel::result::kOutOfMemory;
}
