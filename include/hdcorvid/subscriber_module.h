/// @file
/// A subscriber module: a DLL (natively a shared object) of a subscriber author's own that
/// makes subscribers by name for a host, and for the workbench (hostsim
/// --subscriber-module). It exports one undecorated __stdcall C function,
/// hdcorvidCreateSubscriber. Write HDCORVID_EXPORT_CREATE_SUBSCRIBER; on a line of its own in
/// the file that defines it, which exports the undecorated name with MSVC (a linker
/// directive), with mingw g++ (a directive of the same meaning for GNU ld) and with clang in
/// either mode, and makes it visible in a shared object elsewhere. Without the macro: a .def
/// file line "hdcorvidCreateSubscriber = hdcorvidCreateSubscriber@20" (mingw), or
/// /EXPORT:hdcorvidCreateSubscriber (MSVC's linker). Self-contained: needs only <stdint.h>,
/// <stddef.h> and the SDK headers beside it.
///
/// What a subscriber is lent: the hostServices of hdcorvidCreateSubscriber serve the host's
/// allocator, tracer, Corvid root provider and IO adapter; a host that lets its subscribers
/// manage their own subscriptions also serves the plug-in's IMessageSubscription under
/// hdcorvid::iid::kMessageSubscription (the workbench does, through a stand-in that records
/// every Subscribe and Unsubscribe). Calling either from inside ProcessMessage is refused with
/// kLocked (0x8000004F) and, in a host, raises a runtime-check report, which ends a host that
/// does not continue it (the workbench's stand-in answers such a call itself and reports it).
#pragma once

#include "hdcorvid/plugin.h"
#include "zel/abi.h"
#include "zel/interfaces.h"

/// The version of the subscriber-module contract, for the preprocessor.
#define HDCORVID_SUBSCRIBER_MODULE_VERSION 1

#if defined(_WIN32) && !defined(_WIN64) && defined(_MSC_VER)
/// Exports hdcorvidCreateSubscriber undecorated; write it on a line of its own in the file
/// that defines the function.
#define HDCORVID_EXPORT_CREATE_SUBSCRIBER \
  __pragma(comment(linker, "/EXPORT:hdcorvidCreateSubscriber=_hdcorvidCreateSubscriber@20"))
#elif defined(_WIN32) && !defined(_WIN64)
/// Exports hdcorvidCreateSubscriber undecorated (mingw g++ and GNU ld).
#define HDCORVID_EXPORT_CREATE_SUBSCRIBER                                \
  __asm__(                                                               \
      ".section .drectve\n\t.ascii \" -export:hdcorvidCreateSubscriber=" \
      "hdcorvidCreateSubscriber@20\"\n\t.text")
#elif defined(_WIN32)
#define HDCORVID_EXPORT_CREATE_SUBSCRIBER                                    \
  extern "C" __declspec(dllexport) zel::ResultCode hdcorvidCreateSubscriber( \
      uint32_t, zel::IHostServices*, const char*, uint32_t*, hdcorvid::IMessageSubscriber**)
#else
#define HDCORVID_EXPORT_CREATE_SUBSCRIBER                                                     \
  extern "C" __attribute__((visibility("default"))) zel::ResultCode hdcorvidCreateSubscriber( \
      uint32_t, zel::IHostServices*, const char*, uint32_t*, hdcorvid::IMessageSubscriber**)
#endif

namespace hdcorvid {

/// The version of this contract. A caller passes the one it speaks; a module that speaks
/// another refuses with kInvalidVersion (0x8000005B), and either way reports its own.
constexpr uint32_t kSubscriberModuleVersion = HDCORVID_SUBSCRIBER_MODULE_VERSION;

/// The exported name, as GetProcAddress and dlsym look it up.
constexpr char kCreateSubscriberExport[] = "hdcorvidCreateSubscriber";

/// hdcorvidCreateSubscriber, as GetProcAddress and dlsym find it. [any thread]
/// [not inside a delivery of this plug-in] [caller owns the result]
typedef ResultCode(ZEL_CALL* CreateSubscriberProc)(uint32_t callerVersion,
                                                   zel::IHostServices* hostServices,
                                                   const char* name, uint32_t* moduleVersion,
                                                   IMessageSubscriber** out);

}  // namespace hdcorvid

extern "C" {
/// Implemented by the subscriber module. [any thread] [not inside a delivery of this plug-in]
/// [caller owns the result] [lent arguments] The host calls it on a host thread, never from
/// inside ProcessMessage. Writes the module's kSubscriberModuleVersion to *moduleVersion
/// (when not null) first. callerVersion is the caller's kSubscriberModuleVersion: another
/// gives kInvalidVersion (0x8000005B) and *out null. hostServices is lent for the call (AddRef
/// it to keep it); name is NUL-terminated text from the scenario. *out (null on entry)
/// receives a new subscriber with one reference that the caller owns: kNoError (0x00000000);
/// an unknown name gives kNotFound (0x8000004C). Must not let a C++ exception or a structured
/// exception out.
/// The workbench lends IAllocator (its blocks counted), ITracer and ICorvidRootProvider.
/// It registers ICorvidIoAdapter only once the scenario runs, after hdcorvidCreateSubscriber.
zel::ResultCode ZEL_CALL hdcorvidCreateSubscriber(uint32_t callerVersion,
                                                  zel::IHostServices* hostServices,
                                                  const char* name, uint32_t* moduleVersion,
                                                  hdcorvid::IMessageSubscriber** out);
}
