// A subscriber built by Microsoft's compiler that calls back from inside its delivery:
// Subscribe and Unsubscribe on the delivering plug-in answer 0x8000004F at once (the module's
// runtime-check report reaches the host's handler, which continues it), and Corvid nests a
// delivery of the same plug-in while a Subscribe on another thread waits for the lock.
#include "freestanding.h"
#include "reports.h"
#include "scene.h"
#include "subscribers.h"
#include "watchdog.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscription;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

constexpr uint32_t kWriterHeadStartMilliseconds = 100;
constexpr MessageKey kOuterKey = {8, 1};
constexpr MessageKey kNestedKey = {8, 2};
constexpr MessageKey kWriterKey = {9, 1};
// ResultSetter's answer.
constexpr int32_t kSetterResult = -3;

// A Subscribe on a thread of its own, which waits while a delivery holds the lock.
struct Writer {
  IMessageSubscription* plugin;
  subscribers::Subscriber* subscriber;
  zel::ResultCode answer;
  win32::Handle thread;

  static uint32_t __stdcall Run(void* parameter) {
    auto& self = *static_cast<Writer*>(parameter);
    self.answer = self.plugin->Subscribe(self.subscriber, 1, &kWriterKey);
    return 0;
  }
};

// During its delivery: starts the writer and gives it time to queue, calls the plug-in
// back, then has Corvid deliver the nested key.
class CallingBack final : public subscribers::Subscriber {
 public:
  CallingBack(Checks& checks, mini::Corvid& corvid, IMessageSubscription& plugin, Writer& writer,
              subscribers::Subscriber& newcomer)
      : Subscriber(checks),
        corvid_(corvid),
        plugin_(plugin),
        writer_(writer),
        newcomer_(newcomer) {}

  zel::ResultCode subscribeAnswer = 1;
  zel::ResultCode unsubscribeAnswer = 1;
  int32_t nestedResult = 0;

 private:
  void Handle(IPropertyContainer&) override {
    writer_.thread = CreateThread(nullptr, 0, &Writer::Run, &writer_, 0, nullptr);
    if (writer_.thread == nullptr) Abort("CreateThread failed");
    Sleep(kWriterHeadStartMilliseconds);
    subscribeAnswer = plugin_.Subscribe(&newcomer_, 1, &kOuterKey);
    unsubscribeAnswer = plugin_.Unsubscribe(this);
    nestedResult =
        corvid_.Deliver(kNestedKey.messageClass, kNestedKey.messageId, nullptr, nullptr, 0);
  }

  mini::Corvid& corvid_;
  IMessageSubscription& plugin_;
  Writer& writer_;
  subscribers::Subscriber& newcomer_;
};

void Run(Checks& checks, zel::IObjectFactory& factory, Scene& scene, const char* program) {
  void* out = nullptr;
  checks.Code(
      "calls back: CreateInstance", result::kNoError,
      factory.CreateInstance(&scene.host.services, hdcorvid::iid::kMessageSubscription, &out));
  if (out == nullptr) return;
  auto* plugin = static_cast<IMessageSubscription*>(out);

  subscribers::ResultSetter queued(checks);
  subscribers::ResultSetter newcomer(checks);
  subscribers::ResultSetter inner(checks);
  Writer writer = {plugin, &queued, 1, nullptr};
  CallingBack caller(checks, scene.corvid, *plugin, writer, newcomer);
  checks.Code("calls back: Subscribe the calling subscriber", result::kNoError,
              plugin->Subscribe(&caller, 1, &kOuterKey));
  checks.Code("calls back: Subscribe the nested key's subscriber", result::kNoError,
              plugin->Subscribe(&inner, 1, &kNestedKey));

  Watchdog watchdog(checks, program);
  watchdog.Step(Text("calls back: the delivery with a writer queued and a nested delivery"));
  const reports::Mark before = reports::Now();
  scene.corvid.Deliver(kOuterKey.messageClass, kOuterKey.messageId, nullptr, nullptr, 0);
  checks.Code("calls back: Subscribe from inside the delivery", result::kLocked,
              caller.subscribeAnswer);
  checks.Code("calls back: Unsubscribe of itself from inside the delivery", result::kLocked,
              caller.unsubscribeAnswer);
  // Subscribe and Unsubscribe refuse through one check, which reports once per process.
  reports::CheckSince(checks, "calls back: from inside the delivery", before, 1);
  checks.Number("calls back: the nested delivery's result", kSetterResult, caller.nestedResult);
  checks.Number("calls back: messages the nested key's subscriber received", 1,
                static_cast<int32_t>(inner.messages()));
  checks.Number("calls back: references of the refused newcomer", 1,
                static_cast<int32_t>(newcomer.references()));

  watchdog.Step(Text("calls back: the queued writer's Subscribe"));
  if (writer.thread != nullptr) {
    WaitForSingleObject(writer.thread, win32::kInfinite);
    CloseHandle(writer.thread);
  }
  checks.Code("calls back: the queued writer's Subscribe", result::kNoError, writer.answer);
  watchdog.Step(Text("calls back: Unsubscribe afterwards"));
  checks.Code("calls back: Unsubscribe the queued writer's subscriber", result::kNoError,
              plugin->Unsubscribe(&queued));
  checks.Code("calls back: Unsubscribe the calling subscriber", result::kNoError,
              plugin->Unsubscribe(&caller));
  checks.Code("calls back: Unsubscribe the nested key's subscriber", result::kNoError,
              plugin->Unsubscribe(&inner));
  checks.Code("calls back: Unsubscribe the refused newcomer", result::kUnspecifiedError,
              plugin->Unsubscribe(&newcomer));
  checks.Number("calls back: references of the calling subscriber", 1,
                static_cast<int32_t>(caller.references()));
  checks.Number("calls back: plug-in Release", 0, static_cast<int32_t>(plugin->Release()));
}

}  // namespace

void CheckCallsFromInsideADelivery(Checks& checks, zel::IObjectFactory& factory,
                                   const char* program) {
  Scene* scene = new Scene;
  Run(checks, factory, *scene, program);
  CheckGivenBack(checks, "calls back", *scene);
  delete scene;
}
