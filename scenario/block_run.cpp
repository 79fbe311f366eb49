#include "scenario/block_run.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "scenario/report.h"

namespace scenarios {
namespace {

namespace result = zel::result;
using hdcorvid::MessageKey;

const char* ServiceName(HostService service) {
  switch (service) {
    case HostService::kAllocator:
      return "allocator";
    case HostService::kTracer:
      return "tracer";
    case HostService::kRootProvider:
      return "Corvid root provider";
  }
  return "";
}

zel::InterfaceId ServiceId(HostService service) {
  switch (service) {
    case HostService::kAllocator:
      return zel::iid::kAllocator;
    case HostService::kTracer:
      return zel::iid::kTracer;
    case HostService::kRootProvider:
      return zel::iid::kCorvidRootProvider;
  }
  return 0;
}

}  // namespace

void BlockRun::Play() {
  stage_.MakeSubscribers(nullptr);
  for (const Step& step : stage_.scenario().steps) {
    const bool goOn = Take(step);
    EndStep();
    if (!goOn) break;
  }
  if (factory_) ReleaseFactory();
  if (plugin_) ReleasePlugin();
  stage_.ExpectReferencesGivenBack();
  ReportTraceLines(stage_.host());
  stage_.ReportLiveObjects();
  ReportBalance(stage_.host());
}

bool BlockRun::Take(const Step& step) {
  switch (step.kind) {
    case Step::kWithout:
    case Step::kFailLookup:
    case Step::kFailAllocation:
    case Step::kFailCorvid:
      Arrange(step);
      return true;
    case Step::kFactory:
      factory_ = FactoryRef();
      return static_cast<bool>(factory_);
    case Step::kCreate:
      return Create(step);
    case Step::kCanUnload:
      CanUnload(step);
      return true;
    case Step::kSecondaryMethod:
      SecondaryMethod();
      return true;
    case Step::kSubscribe:
      Subscribe(step);
      return true;
    case Step::kUnsubscribe:
      Unsubscribe(step);
      return true;
    case Step::kReferences:
      ReportReferences();
      return true;
    case Step::kReleaseFactory:
      ReleaseFactory();
      return true;
    case Step::kReleasePlugin:
      ReleasePlugin();
      return true;
  }
  return true;
}

void BlockRun::Arrange(const Step& step) {
  sim::Host& host = stage_.host();
  switch (step.kind) {
    case Step::kWithout:
      printf("The host has no %s\n", ServiceName(step.service));
      host.services.SetService(ServiceId(step.service), nullptr);
      return;
    case Step::kFailLookup:
      printf("The host's lookup %u of the %s from here gives %s\n", step.nth,
             ServiceName(step.service), Described(step.result).c_str());
      host.services.FailLookup(ServiceId(step.service), step.result, step.nth);
      return;
    case Step::kFailAllocation:
      printf("The host allocator's allocation %u from here fails\n", step.nth);
      host.allocator.FailAllocation(step.nth);
      return;
    case Step::kFailCorvid:
      printf("Corvid's %s call %u from here gives %s\n", step.operation.c_str(), step.nth,
             Described(step.result).c_str());
      host.corvid.FailOperation(step.operation, step.result, step.nth);
      return;
    default:
      return;
  }
}

client::CountedRef<zel::IObjectFactory> BlockRun::FactoryRef() {
  return client::CountedRef<zel::IObjectFactory>::Adopt(Factory(stage_.module(), stage_.host()));
}

// Through the held factory, or one made for the creation and released after it. False when
// a plug-in expected was not made.
bool BlockRun::Create(const Step& step) {
  sim::Host& host = stage_.host();
  client::CountedRef<zel::IObjectFactory> own;
  if (!factory_) {
    own = FactoryRef();
    if (!own) return false;
  }
  zel::IObjectFactory* factory = factory_ ? factory_.get() : own.get();
  const std::vector<std::string> before = host.corvid.LiveObjects();
  void* out = &out;  // a failed creation must write null over it
  const zel::ResultCode code =
      factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out);
  const bool gave =
      ExpectResult("CreateInstance(IMessageSubscription)", code, step.expected.value_or(0));
  if (zel::Failed(code)) {
    Expect(out == nullptr, "a failed creation must hand out null");
    out = nullptr;
  }
  plugin_ = client::CountedRef<hdcorvid::IMessageSubscription>::Adopt(
      static_cast<hdcorvid::IMessageSubscription*>(out));
  own.Reset();
  ReportCorvidCalls(host, "during the creation");
  if (!plugin_) {
    Expect(host.corvid.LiveObjects() == before, "a failed creation left a Corvid object alive");
    return gave;
  }
  stage_.FindReceiver(before);
  return true;
}

void BlockRun::CanUnload(const Step& step) {
  const zel::ResultCode code = stage_.module().canUnloadModule()();
  if (step.expected) {
    ExpectResult("zelCanUnloadModule", code, *step.expected);
    return;
  }
  printf("zelCanUnloadModule: %s\n", Described(code).c_str());
}

// The reference QueryInterface gives is released through IPluginSecondary, which leaves
// the run's own.
void BlockRun::SecondaryMethod() {
  void* out = nullptr;
  if (!ExpectResult("QueryInterface(IPluginSecondary)",
                    plugin_->QueryInterface(hdcorvid::iid::kPluginSecondary, &out),
                    result::kNoError) ||
      out == nullptr) {
    return;
  }
  auto secondary = client::CountedRef<hdcorvid::IPluginSecondary>::Adopt(
      static_cast<hdcorvid::IPluginSecondary*>(out));
  ExpectResult("SecondaryMethod", secondary->SecondaryMethod(nullptr), result::kNoError);
  const uint32_t count = secondary.Detach()->Release();
  printf("Release through IPluginSecondary: %u\n", count);
  Expect(count == 1, "the Release through IPluginSecondary should leave the run's own reference");
}

// A subscribed subscriber's Subscribe is refused; any other gives what the step expects.
void BlockRun::Subscribe(const Step& step) {
  const SubscriberDef& definition = stage_.scenario().subscribers[step.subscriber];
  const std::vector<MessageKeyDef>& wanted = step.keys.empty() ? definition.keys : step.keys;
  std::vector<MessageKey> keys;
  std::string listed;
  for (const MessageKeyDef& key : wanted) {
    keys.push_back({key.messageClass, key.messageId});
    listed += " " + KeyText(keys.back());
  }
  Subscriptions& subscriptions = stage_.subscriptions();
  const bool again = subscriptions.Subscribed(step.subscriber);
  const zel::ResultCode whenNew = step.expected.value_or(result::kNoError);
  const bool gave =
      ExpectResult(definition.name + " Subscribe" + listed,
                   plugin_->Subscribe(stage_.entry(step.subscriber),
                                      static_cast<uint32_t>(keys.size()), keys.data()),
                   again ? result::kUnspecifiedError : whenNew);
  if (gave && !again && whenNew == result::kNoError) subscriptions.Take(step.subscriber, &wanted);
  stage_.ExpectRegisteredClasses(definition.name + "'s Subscribe");
  ReportCorvidCalls(stage_.host(), ("for " + definition.name + "'s Subscribe").c_str());
}

// Refused for a subscriber that is not subscribed.
void BlockRun::Unsubscribe(const Step& step) {
  const std::string& name = stage_.scenario().subscribers[step.subscriber].name;
  Subscriptions& subscriptions = stage_.subscriptions();
  const bool subscribed = subscriptions.Subscribed(step.subscriber);
  if (ExpectResult(name + " Unsubscribe", plugin_->Unsubscribe(stage_.entry(step.subscriber)),
                   subscribed ? result::kNoError : result::kUnspecifiedError)) {
    subscriptions.Drop(step.subscriber);
  }
  stage_.ExpectRegisteredClasses(name + "'s Unsubscribe");
  ReportCorvidCalls(stage_.host(), ("for " + name + "'s Unsubscribe").c_str());
}

// The module holds one reference to each subscribed subscriber, the run one to every one.
void BlockRun::ReportReferences() {
  const NamedSubscribers& named = stage_.named();
  std::string listed;
  for (size_t i = 0; i < named.size(); ++i) {
    listed += (listed.empty() ? " " : ", ") + named[i].first + " " +
              std::to_string(named[i].second->References());
  }
  printf("References:%s\n", listed.empty() ? " no subscribers" : listed.c_str());
  for (size_t i = 0; i < named.size(); ++i) {
    const unsigned expected = stage_.subscriptions().Subscribed(i) ? 2 : 1;
    Expect(named[i].second->References() == static_cast<int32_t>(expected),
           named[i].first + " should be held once while subscribed and not at all otherwise");
  }
}

void BlockRun::ReleaseFactory() {
  printf("Release of the factory: %u\n", factory_.Detach()->Release());
}

// Whoever is still subscribed goes with the plug-in.
void BlockRun::ReleasePlugin() {
  scenarios::ReleasePlugin(stage_.host(), plugin_.Detach());
  stage_.subscriptions().DropAll();
}

}  // namespace scenarios
