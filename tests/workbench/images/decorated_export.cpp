// A subscriber module built as MSVC builds a __declspec(dllexport) __stdcall function: it
// exports the decorated name only, which GetProcAddress of the undecorated one does not find.
#include "hdcorvid/subscriber_module.h"

extern "C" __declspec(dllexport) zel::ResultCode ZEL_CALL
    hdcorvidCreateSubscriber(uint32_t, zel::IHostServices*, const char*, uint32_t* moduleVersion,
                             hdcorvid::IMessageSubscriber** out) {
  if (moduleVersion != nullptr) *moduleVersion = hdcorvid::kSubscriberModuleVersion;
  if (out != nullptr) *out = nullptr;
  return static_cast<zel::ResultCode>(0x8000004Cu);
}
