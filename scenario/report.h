// What the demo host prints about each step it takes, and the problems it counts: a step
// that does not give what it should is a "PROBLEM:" line and makes the demo fail.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "client/counted_ref.h"
#include "client/result_description.h"
#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace scenarios {

// A run of the allocation-failure sweep (scenario/sweep.h) while one is under way: it takes the
// run's problems and decides which failure results the injected failure explains.
class SweepRun {
 public:
  // False in the run without an injected failure, whose steps must give what they should.
  virtual bool Injected() const = 0;
  virtual void Problem(const std::string& what) = 0;
  // True when actual, a failure given in place of the result expected, is the injected
  // failure's: reached during the step that gave it, and not explained by an earlier one.
  virtual bool Explains(zel::ResultCode actual) = 0;
  // A step's result has been checked: a failure reached by now belongs to no later step.
  virtual void StepEnded() = 0;
  // What the step named step gave in the run without an injected failure; that run records
  // outcome under the name and returns it.
  virtual std::string Baseline(const std::string& step, const std::string& outcome) = 0;

 protected:
  ~SweepRun() = default;
};
// Null ends the sweep's run.
void SetSweepRun(SweepRun* run);
SweepRun* CurrentSweepRun();
// True while the sweep runs.
bool Sweeping();
// True while the sweep runs with an injected failure: an earlier failed step may change
// what a later one should give.
bool FailureInjected();
// True when the sweep's injected failure explains actual, a failure result.
bool FailedByInjection(zel::ResultCode actual);
// Ends a step whose result has been checked (ExpectResult and ExpectStep end theirs).
void EndStep();

// Problems seen so far in this process (or, while the sweep runs, handed to its run).
int Problems();
void Expect(bool condition, const std::string& what);

using client::Described;
using client::Hex;
std::string KeyText(const hdcorvid::MessageKey& key);

// True when actual is expected. Otherwise a problem, unless the sweep's injected failure
// explains it: false then too, and the call is to have had no effect.
bool ExpectResult(const std::string& operation, zel::ResultCode actual, zel::ResultCode expected);
// One step a subscriber took through the view: "  who: operation: 0x... (text)[, detail]".
// Returns as ExpectResult does.
bool ExpectStep(const std::string& who, const std::string& operation, zel::ResultCode actual,
                zel::ResultCode expected, const std::string& detail = "");

// Prints the Corvid calls made since the last report and forgets them.
void ReportCorvidCalls(sim::Host& host, const char* when);
void ReportTraceLines(const sim::Host& host);
void ReportIoAdapterCalls(const sim::Host& host);
void ReportBalance(sim::Host& host);

template <class Interface>
void ReleaseAndShow(const std::string& who, const std::string& what,
                    client::CountedRef<Interface>& held) {
  uint32_t count = held.Detach()->Release();
  printf("  %s: Release of %s: %u\n", who.c_str(), what.c_str(), count);
  Expect(count == 0, who + ": the last Release of " + what + " should return 0");
}

// The Corvid object made since before, "" unless exactly one was: the plug-in's receiver
// when before was taken just ahead of its creation.
std::string MadeObject(const sim::Host& host, const std::vector<std::string>& before);
// The receiver is registered once for each of classes and for nothing else.
void ExpectRegisteredClasses(const sim::Host& host, const std::string& receiver,
                             const std::set<uint32_t>& classes, const std::string& when);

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
// calls made meanwhile. Returns the result Corvid received.
int32_t DeliverAndReport(sim::Host& host, const NamedSubscribers& subscribers,
                         const Delivery& delivery);

}  // namespace scenarios
