// hdcorvid_recorder_bench MODULE RECORDER [DELIVERIES]: the time of one whole delivery through
// the simulated Corvid to one subscriber that reads two fields and a context property, with
// the module alone, with the recorder in its place recording off, and recording on (to a file
// in the current folder, removed afterwards). Prints the median of 7 runs per case, in
// microseconds per delivery. Figures only: no thresholds, not a test.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "hdcorvid/variant_helpers.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/structures.h"
#include "sim/subscriber.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

constexpr uint32_t kPointer = sizeof(void*);
constexpr uint32_t kCount = sim::kStructureHeaderSize;
constexpr uint32_t kName = kCount + kPointer;
constexpr uint32_t kSize = kName + 2 * kPointer;
constexpr char kRecording[] = "hdcorvid-recorder-bench.txt";

void SetRecording(bool on) {
#if defined(_WIN32)
  SetEnvironmentVariableA("HDCORVID_RECORD", on ? kRecording : nullptr);
#else
  if (on) {
    setenv("HDCORVID_RECORD", kRecording, 1);
  } else {
    unsetenv("HDCORVID_RECORD");
  }
#endif
}

void Read(const hdcorvid::MessageKey&, hdcorvid::IPropertyContainer* view) {
  for (const zel::char16* path : {ZEL_WIDE("count"), ZEL_WIDE("name")}) {
    zel::Variant value{};
    view->GetValue(path, &value);
    hdcorvid::variants::Destroy(&value);
  }
  void* properties = nullptr;
  if (view->GetNamedObject(hdcorvid::kContextPropertiesName, &properties) == 0) {
    zel::Variant value{};
    static_cast<hdcorvid::IPropertyContainer*>(properties)->GetValueById(0x30000001, &value);
    hdcorvid::variants::Destroy(&value);
  }
}

// Microseconds per delivery, the median of 7 runs of count deliveries each.
double MeasureDeliveries(const std::string& path, bool recording, unsigned count) {
  remove(kRecording);
  SetRecording(recording);
  sim::ModuleLibrary module(path);
  if (!module.loaded()) {
    fprintf(stderr, "%s: %s\n", path.c_str(), module.error().c_str());
    exit(2);
  }
  sim::Host host;
  sim::StructureType type({{4, "count", kCount}, {56, "name", kName}});
  host.corvid.SetStructureDescriptor(0x100, type.descriptor());
  zel::IObject* factory = nullptr;
  module.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &factory);
  void* out = nullptr;
  static_cast<zel::IObjectFactory*>(factory)->CreateInstance(
      &host.services, hdcorvid::iid::kMessageSubscription, &out);
  factory->Release();
  auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);
  sim::RecordingSubscriber subscriber(&Read);
  const hdcorvid::MessageKey key{1, 1};
  plugin->Subscribe(&subscriber, 1, &key);

  const std::u16string name = u"a name of some length";
  sim::SerializedStructure data(0x100, kSize);
  data.Put<int32_t>(kCount, 1234);
  data.Put<const void*>(kName, name.c_str());
  data.Put<uint32_t>(kName + kPointer, static_cast<uint32_t>(name.size()));
  corvid::CorvidObject* object = host.corvid.MakeMessageObject("letter");
  host.corvid.SetBytesProperty(host.corvid.Name(object), 0x30000001, {1, 2, 3, 4});

  std::vector<double> runs;
  for (int run = 0; run < 7; ++run) {
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < count; ++i) {
      host.corvid.Deliver(1, 1, object, data.data(), corvid::kSerializedDataSize);
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    runs.push_back(took.count() / count);
    host.corvid.ClearCalls();
  }
  plugin->Unsubscribe(&subscriber);
  plugin->Release();
  SetRecording(false);
  remove(kRecording);
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s MODULE RECORDER [DELIVERIES]\n", argv[0]);
    return 2;
  }
  const unsigned count = argc > 3 ? static_cast<unsigned>(strtoul(argv[3], nullptr, 10)) : 2000;
  const double alone = MeasureDeliveries(argv[1], false, count);
  const double off = MeasureDeliveries(argv[2], false, count);
  const double on = MeasureDeliveries(argv[2], true, count);
  printf("| case | us per delivery | beyond the module alone |\n|---|---|---|\n");
  printf("| the module alone | %.2f | |\n", alone);
  printf("| the recorder, recording off | %.2f | %+.2f |\n", off, off - alone);
  printf("| the recorder, recording on | %.2f | %+.2f |\n", on, on - alone);
  return 0;
}
