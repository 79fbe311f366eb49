// What the demo host prints about each step it takes, and the problems it counts: a step
// that does not give what it should is a "PROBLEM:" line and makes the demo fail.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace demo {

// Problems seen so far in this process.
int Problems();
void Expect(bool condition, const std::string& what);

std::string Hex(zel::ResultCode code);
// The code with the framework's text for it: "0x8000004c (Not found)".
std::string Described(zel::ResultCode code);
std::string KeyText(const hdcorvid::MessageKey& key);

void ExpectResult(const std::string& operation, zel::ResultCode actual, zel::ResultCode expected);
// One step a subscriber took through the view: "  who: operation: 0x... (text)[, detail]".
void ExpectStep(const std::string& who, const std::string& operation, zel::ResultCode actual,
                zel::ResultCode expected, const std::string& detail = "");

// Prints the Corvid calls made since the last report and forgets them.
void ReportCorvidCalls(sim::Host& host, const char* when);
void ReportTraceLines(const sim::Host& host);
void ReportIoAdapterCalls(const sim::Host& host);
void ReportBalance(sim::Host& host);

template <class Interface>
void ReleaseAndShow(const std::string& who, const std::string& what, zel::RefPtr<Interface>& held) {
  uint32_t count = held.Detach()->Release();
  printf("  %s: Release of %s: %u\n", who.c_str(), what.c_str(), count);
  Expect(count == 0, who + ": the last Release of " + what + " should return 0");
}

// The module's class factory for host, or null after a reported failure.
zel::IObjectFactory* Factory(const sim::ModuleLibrary& module, sim::Host& host);
// A new plug-in for host, or null after a reported failure.
hdcorvid::IMessageSubscription* CreatePlugin(const sim::ModuleLibrary& module, sim::Host& host);
// The plug-in's last Release and the Corvid calls it made.
void ReleasePlugin(sim::Host& host, hdcorvid::IMessageSubscription* plugin);

// Subscribers by the names the demo prints.
typedef std::vector<std::pair<std::string, sim::RecordingSubscriber*>> NamedSubscribers;

// One message Corvid sends: messageObject and data may be null (size 0 then).
struct Delivery {
  hdcorvid::MessageKey key;
  corvid::CorvidObject* messageObject;
  const void* data;
  uint32_t size;
  std::optional<int32_t> expectedResult;  // none: whatever Corvid receives is shown only
  unsigned expectedCalls;
};

// Corvid delivers; shows the subscriber calls, the result Corvid received and the Corvid
// calls made meanwhile.
void DeliverAndReport(sim::Host& host, const NamedSubscribers& subscribers,
                      const Delivery& delivery);

}  // namespace demo
