// A subscriber module that imports a function of a DLL that exists nowhere, as a mingw module
// built without -static imports libstdc++-6.dll: it cannot be loaded.
#include "hdcorvid/subscriber_module.h"

extern "C" __declspec(dllimport) int __stdcall AbsentFunction();

HDCORVID_EXPORT_CREATE_SUBSCRIBER;

extern "C" zel::ResultCode ZEL_CALL hdcorvidCreateSubscriber(uint32_t, zel::IHostServices*,
                                                             const char*, uint32_t*,
                                                             hdcorvid::IMessageSubscriber**) {
  return AbsentFunction();
}
