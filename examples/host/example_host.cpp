// The example host: links hdcorvid.dll and the example subscriber module at load time, gives
// the plug-in host services and a Corvid root of its own, creates the plug-in, subscribes
// the subscriber, delivers one message, releases everything and checks that the module gave
// back all it took. Exits 1 on any mismatch (each is a "PROBLEM:" line).
//
// Like every host, it installs the SDK's runtime-check handler before it calls the module:
// a report the module raises (a rule of the interface broken) is continued and printed
// instead of ending the process.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "example_subscriber.h"
#include "hdcorvid/plugin.h"
#include "hdcorvid/runtime_check_report.h"
#include "host_services.h"
#include "minimal_corvid.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

// The message: a serialized structure of type 100 with two Int32 fields.
constexpr uint32_t kReadingType = 100;
constexpr hdcorvid::MessageKey kReadingKey = {0x21, 1};
constexpr int32_t kDeliveredCelsius = 31;

struct Reading {
  const corvid::StructureTable* table;  // first word: the structure's table
  int32_t sensor;
  int32_t celsius;
};

uint32_t ZEL_CALL ReadingTypeId(const corvid::SerializedStructure*) {
  return kReadingType;
}

const corvid::StructureTable kReadingTable = {&ReadingTypeId};

const corvid::FieldDescriptor kReadingFields[] = {
    {corvid::field_type::kInt32, "Sensor", 0, offsetof(Reading, sensor), 4, {}},
    {corvid::field_type::kInt32, "Celsius", 0, offsetof(Reading, celsius), 4, {}},
    {0, nullptr, corvid::kTerminatorFlags, 0, 0, {}},
};

const corvid::StructureDescriptor kReadingDescriptor = {{}, kReadingFields};

bool Check(bool ok, const char* what) {
  if (!ok) printf("PROBLEM: %s\n", what);
  return ok;
}

// Holds one reference to a zel object and gives it back when it goes.
template <class T>
class Counted {
 public:
  Counted() = default;
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (object_ != nullptr) object_->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  // The out parameter of a call that hands over a reference.
  void** out() { return reinterpret_cast<void**>(&object_); }
  void Reset(T* object) { object_ = object; }

 private:
  T* object_ = nullptr;
};

// The plug-in's whole life: creation, one subscriber, one delivery. Every reference taken
// here is given back when the function returns.
bool RunPlugin(HostServices& services, MinimalCorvid& corvid) {
  Counted<zel::IObjectFactory> factory;
  zel::ResultCode result = zelGetObjectFactory(&services, hdcorvid::kPluginClassId,
                                               reinterpret_cast<zel::IObject**>(factory.out()));
  if (!Check(result == zel::result::kNoError, "zelGetObjectFactory failed")) return false;

  Counted<hdcorvid::IMessageSubscription> plugin;
  result = factory->CreateInstance(&services, hdcorvid::iid::kMessageSubscription, plugin.out());
  if (!Check(result == zel::result::kNoError, "CreateInstance failed")) return false;
  if (!Check(corvid.receiverAlive(), "the plug-in made no message receiver")) return false;

  Counted<hdcorvid::IMessageSubscriber> subscriber;
  subscriber.Reset(ExampleCreateSubscriber());
  if (!Check(subscriber.get() != nullptr, "ExampleCreateSubscriber failed")) return false;
  result = plugin->Subscribe(subscriber.get(), 1, &kReadingKey);
  if (!Check(result == zel::result::kNoError, "Subscribe failed")) return false;

  const Reading message = {&kReadingTable, 7, kDeliveredCelsius};
  const int32_t processing =
      corvid.Deliver(kReadingKey.messageClass, kReadingKey.messageId,
                     reinterpret_cast<const corvid::SerializedStructure*>(&message));
  printf("host: delivered Celsius = %d, processing result %d\n",
         static_cast<int>(kDeliveredCelsius), static_cast<int>(processing));
  bool ok = Check(processing == (kDeliveredCelsius > kExampleAlarmCelsius ? 1 : 0),
                  "unexpected processing result");

  ok &= Check(plugin->Unsubscribe(subscriber.get()) == zel::result::kNoError, "Unsubscribe failed");
  return ok;
}

// Runs on the thread whose call of the module failed a check.
void PrintReport(void*, const hdcorvid::RuntimeCheckReport* report) {
  printf("PROBLEM: runtime-check report %u raised at %p in hdcorvid.dll\n",
         static_cast<unsigned>(report->number), report->moduleAddress);
}

}  // namespace

int main() {
  if (!Check(hdcorvid::InstallRuntimeCheckHandler(&PrintReport, nullptr),
             "the runtime-check handler was not installed")) {
    return 1;
  }
  MinimalCorvid corvid;
  corvid.SetStructure(kReadingType, &kReadingDescriptor);
  CountingAllocator allocator;
  PrintingTracer tracer;
  RootProvider rootProvider(corvid.root());
  HostServices services(&allocator, &tracer, &rootProvider);

  bool ok = Check(zelCanUnloadModule() == zel::result::kNoError, "module busy before the start");
  ok &= RunPlugin(services, corvid);

  ok &= Check(allocator.outstanding() == 0, "allocator blocks outstanding");
  ok &= Check(
      allocator.Balanced() && tracer.Balanced() && rootProvider.Balanced() && services.Balanced(),
      "host service references outstanding");
  ok &= Check(!corvid.receiverAlive(), "the message receiver was not disposed of");
  ok &= Check(zelCanUnloadModule() == zel::result::kNoError, "the module cannot unload");
  ok &= Check(hdcorvid::RuntimeCheckReportCount() == 0, "the module reported a broken rule");
  hdcorvid::RemoveRuntimeCheckHandler();
  printf("host: %s\n",
         ok ? "allocator balanced, every reference released, module can unload" : "FAILED");
  return ok ? 0 : 1;
}
