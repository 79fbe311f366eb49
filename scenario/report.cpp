#include "scenario/report.h"

#include <algorithm>
#include <atomic>

namespace scenarios {
namespace {

namespace result = zel::result;

std::atomic<int> problems{0};  // subscribers may find problems on several threads at once
SweepRun* sweepRun = nullptr;

// The actual result beside an expected one, for the sweep, whose runs print no steps.
std::string Instead(zel::ResultCode actual) {
  return sweepRun != nullptr ? ", not " + Hex(actual) : "";
}

size_t CallsTo(const NamedSubscribers& subscribers) {
  size_t calls = 0;
  for (const auto& named : subscribers) calls += named.second->ReceivedCount();
  return calls;
}

}  // namespace

void SetSweepRun(SweepRun* run) {
  sweepRun = run;
}

SweepRun* CurrentSweepRun() {
  return sweepRun;
}

bool Sweeping() {
  return sweepRun != nullptr;
}

bool FailureInjected() {
  return sweepRun != nullptr && sweepRun->Injected();
}

bool FailedByInjection(zel::ResultCode actual) {
  return FailureInjected() && zel::Failed(actual) && sweepRun->Explains(actual);
}

void EndStep() {
  if (sweepRun != nullptr) sweepRun->StepEnded();
}

int Problems() {
  return problems.load();
}

void Expect(bool condition, const std::string& what) {
  if (condition) return;
  ++problems;
  if (sweepRun != nullptr) return sweepRun->Problem(what);
  printf("PROBLEM: %s\n", what.c_str());
}

std::string KeyText(const hdcorvid::MessageKey& key) {
  return "(" + std::to_string(key.messageClass) + ", " + std::to_string(key.messageId) + ")";
}

bool ExpectResult(const std::string& operation, zel::ResultCode actual, zel::ResultCode expected) {
  printf("%s: %s\n", operation.c_str(), Described(actual).c_str());
  const bool gave = actual == expected;
  if (!gave && !FailedByInjection(actual)) {
    Expect(false, operation + " should give " + Described(expected) + Instead(actual));
  }
  EndStep();
  return gave;
}

bool ExpectStep(const std::string& who, const std::string& operation, zel::ResultCode actual,
                zel::ResultCode expected, const std::string& detail) {
  printf("  %s: %s: %s%s%s\n", who.c_str(), operation.c_str(), Described(actual).c_str(),
         detail.empty() ? "" : ", ", detail.c_str());
  const bool gave = actual == expected;
  if (!gave && !FailedByInjection(actual)) {
    Expect(false, who + ": " + operation + " should give " + Described(expected) + Instead(actual));
  }
  EndStep();
  return gave;
}

// A run of identical calls is one line with its count.
void ReportCorvidCalls(sim::Host& host, const char* when) {
  std::vector<std::string> calls = host.corvid.Calls();
  printf("Corvid calls %s:%s\n", when, calls.empty() ? " none" : "");
  for (size_t first = 0, end = 0; first < calls.size(); first = end) {
    while (end < calls.size() && calls[end] == calls[first]) ++end;
    if (end - first == 1) {
      printf("  %s\n", calls[first].c_str());
    } else {
      printf("  %s (%u times)\n", calls[first].c_str(), static_cast<unsigned>(end - first));
    }
  }
  host.corvid.ClearCalls();
}

void ReportTraceLines(const sim::Host& host) {
  std::vector<sim::TraceLine> lines = host.tracer.Lines();
  printf("Trace lines received by the host:%s\n", lines.empty() ? " none" : "");
  for (const sim::TraceLine& line : lines) printf("  [%d] %s\n", line.level, line.text.c_str());
}

void ReportIoAdapterCalls(const sim::Host& host) {
  std::vector<std::string> wrapped = host.ioAdapter.Calls();
  printf(
      "IO adapter calls (the adapter disposes of a created IO object at the last Release of "
      "its zel IO object):%s\n",
      wrapped.empty() ? " none" : "");
  for (const std::string& call : wrapped) printf("  %s\n", call.c_str());
}

void ReportBalance(sim::Host& host) {
  std::string why;
  bool balanced = host.Balanced(&why);
  printf("Host allocator: %lld blocks outstanding; host objects %s\n",
         static_cast<long long>(host.allocator.OutstandingBlocks()),
         balanced ? "balanced" : "NOT balanced");
  Expect(balanced, "the simulated host is not balanced: " + why);
}

std::string MadeObject(const sim::Host& host, const std::vector<std::string>& before) {
  const std::vector<std::string> after = host.corvid.LiveObjects();
  std::string made;
  for (const std::string& name : after) {
    if (std::find(before.begin(), before.end(), name) != before.end()) continue;
    if (!made.empty()) return "";
    made = name;
  }
  return made;
}

void ExpectRegisteredClasses(const sim::Host& host, const std::string& receiver,
                             const std::set<uint32_t>& classes, const std::string& when) {
  std::vector<uint32_t> registered = host.corvid.HandlerClasses(receiver);
  std::sort(registered.begin(), registered.end());
  if (std::equal(registered.begin(), registered.end(), classes.begin(), classes.end())) return;
  std::string wanted, actual;
  for (uint32_t messageClass : classes) wanted += " " + std::to_string(messageClass);
  for (uint32_t messageClass : registered) actual += " " + std::to_string(messageClass);
  Expect(false, "after " + when + " the receiver should be registered for the classes {" + wanted +
                    " }, not {" + actual + " }");
}

zel::IObjectFactory* Factory(const sim::ModuleLibrary& module, sim::Host& host) {
  zel::IObject* object = nullptr;
  if (!ExpectResult("zelGetObjectFactory(0x7fdc049f)",
                    module.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &object),
                    result::kNoError)) {
    Expect(object == nullptr, "a failed zelGetObjectFactory must hand out null");
  }
  return static_cast<zel::IObjectFactory*>(object);
}

hdcorvid::IMessageSubscription* CreatePlugin(const sim::ModuleLibrary& module, sim::Host& host) {
  zel::IObjectFactory* factory = Factory(module, host);
  if (factory == nullptr) return nullptr;
  const std::vector<std::string> before = host.corvid.LiveObjects();
  void* out = nullptr;
  if (!ExpectResult(
          "CreateInstance(IMessageSubscription)",
          factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
          result::kNoError)) {
    Expect(out == nullptr, "a failed creation must hand out null");
    Expect(host.corvid.LiveObjects() == before, "a failed creation left a Corvid object alive");
  }
  factory->Release();
  return static_cast<hdcorvid::IMessageSubscription*>(out);
}

void ReleasePlugin(sim::Host& host, hdcorvid::IMessageSubscription* plugin) {
  uint32_t count = plugin->Release();
  printf("Last Release of the plug-in: %u\n", count);
  Expect(count == 0, "the last Release should return 0");
  ReportCorvidCalls(host, "while the plug-in was torn down");
}

int32_t DeliverAndReport(sim::Host& host, const NamedSubscribers& subscribers,
                         const Delivery& delivery) {
  const size_t before = CallsTo(subscribers);
  const int32_t received =
      host.corvid.Deliver(delivery.key.messageClass, delivery.key.messageId, delivery.messageObject,
                          delivery.data, delivery.size);
  const unsigned calls = static_cast<unsigned>(CallsTo(subscribers) - before);
  printf("Subscribers called: %u; Corvid received: %d\n", calls, received);
  Expect(calls == delivery.expectedCalls,
         std::to_string(delivery.expectedCalls) + " subscriber call(s) expected");
  if (delivery.expectedResult) {
    Expect(received == *delivery.expectedResult,
           "Corvid should receive " + std::to_string(*delivery.expectedResult));
  }
  ReportCorvidCalls(host, "during the delivery");
  return received;
}

}  // namespace scenarios
