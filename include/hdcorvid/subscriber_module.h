// A subscriber module: a DLL (natively a shared object) of a subscriber author's own that
// makes subscribers by name for a host, and for the workbench (hostsim
// --subscriber-module). It exports one undecorated __stdcall C function,
// hdcorvidCreateSubscriber; list it in the module's .def file as
//   hdcorvidCreateSubscriber = hdcorvidCreateSubscriber@20   (mingw: the decorated name)
// or export it with /EXPORT:hdcorvidCreateSubscriber (MSVC). Self-contained: needs only
// <stdint.h>, <stddef.h> and the SDK headers beside it.
#pragma once

#include "hdcorvid/plugin.h"
#include "zel/abi.h"
#include "zel/interfaces.h"

namespace hdcorvid {

// The version of this contract. A caller passes the one it speaks; a module that speaks
// another refuses with 0x8000005B "Invalid version", and either way reports its own.
constexpr uint32_t kSubscriberModuleVersion = 1;

// The exported name, as GetProcAddress and dlsym look it up.
constexpr char kCreateSubscriberExport[] = "hdcorvidCreateSubscriber";

typedef ResultCode(ZEL_CALL* CreateSubscriberProc)(uint32_t callerVersion,
                                                   zel::IHostServices* hostServices,
                                                   const char* name, uint32_t* moduleVersion,
                                                   IMessageSubscriber** out);

}  // namespace hdcorvid

extern "C" {
// Any host thread, never from inside ProcessMessage. Writes the module's
// kSubscriberModuleVersion to *moduleVersion (when not null) first. callerVersion is the
// caller's kSubscriberModuleVersion: another gives 0x8000005B and *out null. hostServices
// is lent for the call (AddRef it to keep it); name is NUL-terminated text from the
// scenario. *out (null on entry) receives a new subscriber with one reference that the
// caller owns; an unknown name gives 0x8000004C "Not found". Must not let a C++ exception or
// a structured exception out.
// The workbench lends IAllocator (its blocks counted), ITracer and ICorvidRootProvider.
// It registers ICorvidIoAdapter only once the scenario runs, after hdcorvidCreateSubscriber.
zel::ResultCode ZEL_CALL hdcorvidCreateSubscriber(uint32_t callerVersion,
                                                  zel::IHostServices* hostServices,
                                                  const char* name, uint32_t* moduleVersion,
                                                  hdcorvid::IMessageSubscriber** out);
}
