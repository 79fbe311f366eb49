// A subscriber raising a structured exception inside ProcessMessage (a RaiseException of the
// program's own code, then an access violation), caught by the host's __try/__except around
// Corvid's call of the receive procedure. The module leaves the plug-in's lock on the unwind
// pass, so the host goes on subscribing, delivering and unsubscribing.
#include "freestanding.h"
#include "scene.h"
#include "subscribers.h"
#include "watchdog.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscription;
using hdcorvid::MessageKey;
using subscribers::Raiser;

constexpr uint32_t kOwnCode = 0xE0A5E107u;
constexpr uint32_t kAccessViolation = 0xC0000005u;
constexpr int32_t kExecuteHandler = 1;  // EXCEPTION_EXECUTE_HANDLER
// ResultSetter's answer.
constexpr int32_t kSetterResult = -3;

// What reached the host's handler.
struct Caught {
  int32_t filterCalls = 0;
  uint32_t code = 0;
  int32_t handled = 0;  // runs of the __except block
};

int32_t Filter(Caught& caught, uint32_t code) {
  ++caught.filterCalls;
  caught.code = code;
  return kExecuteHandler;
}

// Corvid's delivery of the key inside the host's __try.
void DeliverCatching(mini::Corvid& corvid, const MessageKey& key, corvid::CorvidObject* message,
                     Caught& caught) {
  __try {
    corvid.Deliver(key.messageClass, key.messageId, message, nullptr, 0);
  } __except (Filter(caught, _exception_code())) {
    ++caught.handled;
  }
}

struct Raising {
  const char* what;
  Raiser::Way way;
  uint32_t code;
};

const Raising kRaisings[] = {
    {"RaiseException(0xe0a5e107, noncontinuable)", Raiser::Way::kRaiseException, kOwnCode},
    {"an access violation", Raiser::Way::kAccessViolation, kAccessViolation},
};

void Run(Checks& checks, zel::IObjectFactory& factory, Scene& scene, const char* program) {
  mini::Corvid& corvid = scene.corvid;
  const mini::MessageContent plain = {0, nullptr, 0, nullptr, 0, false};
  corvid::CorvidObject* message = corvid.MakeMessage(plain);
  void* out = nullptr;
  checks.Code(
      "structured exceptions: CreateInstance", result::kNoError,
      factory.CreateInstance(&scene.host.services, hdcorvid::iid::kMessageSubscription, &out));
  if (out == nullptr) return;
  auto* plugin = static_cast<IMessageSubscription*>(out);

  Raiser raiser(checks);
  subscribers::ResultSetter after(checks);
  const MessageKey key = {7, 1};
  checks.Code("structured exceptions: Subscribe the raising subscriber", result::kNoError,
              plugin->Subscribe(&raiser, 1, &key));
  checks.Code("structured exceptions: Subscribe one after it", result::kNoError,
              plugin->Subscribe(&after, 1, &key));

  Watchdog watchdog(checks, program);
  for (uint32_t i = 0; i < sizeof kRaisings / sizeof kRaisings[0]; ++i) {
    const Raising& raising = kRaisings[i];
    const Text what = Text("a subscriber raising ").Add(raising.what);
    raiser.Arm(raising.way, raising.code);
    watchdog.Step(Text(what).Add(": the delivery"));
    Caught caught;
    DeliverCatching(corvid, key, message, caught);
    checks.Number(Text(what).Add(": the host's filter called"), 1, caught.filterCalls);
    checks.Code(Text(what).Add(": the code the filter saw"), raising.code, caught.code);
    checks.Number(Text(what).Add(": the host's __except block run"), 1, caught.handled);
    checks.Number(Text(what).Add(": messages the raising subscriber received"),
                  static_cast<int32_t>(i + 1), static_cast<int32_t>(raiser.messages()));
    checks.Number(Text(what).Add(": messages the later subscriber of (7, 1) received"), 0,
                  static_cast<int32_t>(after.messages()));

    // Subscribe waits for the lock in exclusive mode: a lock left held stops it.
    subscribers::ResultSetter late(checks);
    const MessageKey lateKey = {7, 2 + i};
    watchdog.Step(Text(what).Add(": Subscribe afterwards"));
    checks.Code(Text(what).Add(": Subscribe afterwards"), result::kNoError,
                plugin->Subscribe(&late, 1, &lateKey));
    watchdog.Step(Text(what).Add(": a delivery afterwards"));
    checks.Number(Text(what).Add(": a delivery afterwards"), kSetterResult,
                  corvid.Deliver(lateKey.messageClass, lateKey.messageId, message, nullptr, 0));
    checks.Number(Text(what).Add(": messages the new subscriber received"), 1,
                  static_cast<int32_t>(late.messages()));
    watchdog.Step(Text(what).Add(": Unsubscribe afterwards"));
    checks.Code(Text(what).Add(": Unsubscribe afterwards"), result::kNoError,
                plugin->Unsubscribe(&late));
    checks.Number(Text(what).Add(": the new subscriber's references"), 1,
                  static_cast<int32_t>(late.references()));
  }

  watchdog.Step(Text("structured exceptions: Unsubscribe the raising subscriber"));
  checks.Code("structured exceptions: Unsubscribe the raising subscriber", result::kNoError,
              plugin->Unsubscribe(&raiser));
  watchdog.Step(Text("structured exceptions: a delivery of (7, 1) without it"));
  checks.Number("structured exceptions: a delivery of (7, 1) without it", kSetterResult,
                corvid.Deliver(key.messageClass, key.messageId, message, nullptr, 0));
  checks.Number("structured exceptions: messages the later subscriber received", 1,
                static_cast<int32_t>(after.messages()));
  checks.Number("structured exceptions: messages the raising subscriber received", 2,
                static_cast<int32_t>(raiser.messages()));
  watchdog.Step(Text("structured exceptions: Unsubscribe the later subscriber"));
  checks.Code("structured exceptions: Unsubscribe the later subscriber", result::kNoError,
              plugin->Unsubscribe(&after));
  checks.Number("structured exceptions: references of the raising subscriber", 1,
                static_cast<int32_t>(raiser.references()));
  checks.Number("structured exceptions: references of the later subscriber", 1,
                static_cast<int32_t>(after.references()));
  watchdog.Step(Text("structured exceptions: plug-in Release"));
  checks.Number("structured exceptions: plug-in Release", 0,
                static_cast<int32_t>(plugin->Release()));
}

}  // namespace

void CheckStructuredExceptions(Checks& checks, zel::IObjectFactory& factory, const char* program) {
  Scene* scene = new Scene;
  Run(checks, factory, *scene, program);
  CheckGivenBack(checks, "structured exceptions", *scene);
  delete scene;
}
