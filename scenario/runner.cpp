#include "scenario/runner.h"

#include <stdio.h>

#include <algorithm>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "client/counted_ref.h"
#include "client/subscriber_variant.h"
#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "scenario/item_browser.h"
#include "scenario/message_data.h"
#include "scenario/report.h"
#include "scenario/subscriptions.h"
#include "sim/host.h"
#include "sim/structures.h"
#include "sim/subscriber.h"

namespace scenarios {

using client::EscapedText;
using client::SubscriberVariant;
namespace {

namespace result = zel::result;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

std::string Quoted(const Text16& text) {
  return "\"" + EscapedText(text.data(), text.size()) + "\"";
}

std::string ShortHex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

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

// Under the sweep a step may fail in place of giving what the scenario says, so the run keeps
// what took effect: who is subscribed, and the last result a subscriber set.
class Run {
 public:
  Run(const sim::ModuleLibrary& module, const Scenario& scenario, sim::Host& host, RunHooks* hooks)
      : module_(module),
        scenario_(scenario),
        layout_(LayOut(scenario)),
        host_(host),
        subscriptions_(scenario.subscribers.size()),
        hooks_(hooks) {}

  void Go() {
    host_.services.SetService(zel::iid::kCorvidIoAdapter, &host_.ioAdapter);
    DescribeCorvid();
    if (scenario_.runLine) return TakeSteps();
    const std::vector<std::string> before = host_.corvid.LiveObjects();
    hdcorvid::IMessageSubscription* plugin = CreatePlugin(module_, host_);
    if (plugin == nullptr) return;
    receiver_ = MadeObject(host_, before);
    Expect(!receiver_.empty(), "the creation should make one Corvid object, the receiver");
    host_.corvid.ClearCalls();
    if (hooks_ != nullptr) hooks_->PluginCreated(plugin);
    MakeSubscribers();
    for (size_t i = 0; i < entries_.size(); ++i) Subscribe(plugin, i);
    ExpectRegisteredClasses("the subscriptions");
    ReportCorvidCalls(host_, "for the subscriptions");
    for (const MessageDef& message : scenario_.messages) Deliver(message);
    puts("");
    if (hooks_ != nullptr) {
      // The workbench shows each GetIo in its trace; under its threads the list has no order.
      hooks_->ReportTraceLines();
    } else {
      ReportIoAdapterCalls(host_);
      ReportTraceLines(host_);
    }
    puts("");
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i] == nullptr) continue;
      if (hooks_ != nullptr && subscriptions_.Subscribed(i) &&
          !hooks_->StillSubscribed(scenario_.subscribers[i])) {
        subscriptions_.Drop(i);
      }
      if (ExpectResult(
              scenario_.subscribers[i].name + " Unsubscribe", plugin->Unsubscribe(entries_[i]),
              subscriptions_.Subscribed(i) ? result::kNoError : result::kUnspecifiedError)) {
        subscriptions_.Drop(i);
      }
    }
    if (hooks_ != nullptr) hooks_->Unsubscribed();
    ExpectRegisteredClasses("the unsubscriptions");
    ReportCorvidCalls(host_, "for the unsubscriptions");
    ReleasePlugin(host_, plugin);
    for (const auto& [name, subscriber] : named_) {
      Expect(subscriber->References() == 1, name + "'s reference was kept");
    }
    if (hooks_ != nullptr) hooks_->Released();
    ReportLiveObjects();
    if (hooks_ != nullptr) {
      hooks_->ReportBalance();
    } else {
      ReportBalance(host_);
    }
  }

 private:
  // The run block's steps in order, then what the default run ends with. A factory or plug-in
  // that could not be made (a failure the sweep explains, or a problem) ends the steps.
  void TakeSteps() {
    MakeSubscribers();
    for (const Step& step : scenario_.steps) {
      const bool goOn = Take(step);
      EndStep();
      if (!goOn) break;
    }
    if (factory_) ReleaseFactory();
    if (plugin_) ReleasePluginStep();
    for (const auto& [name, subscriber] : named_) {
      Expect(subscriber->References() == 1, name + "'s reference was kept");
    }
    ReportTraceLines(host_);
    ReportLiveObjects();
    ReportBalance(host_);
  }

  // False when the steps cannot go on.
  bool Take(const Step& step) {
    switch (step.kind) {
      case Step::kWithout:
        printf("The host has no %s\n", ServiceName(step.service));
        host_.services.SetService(ServiceId(step.service), nullptr);
        return true;
      case Step::kFailLookup:
        printf("The host's lookup %u of the %s from here gives %s\n", step.nth,
               ServiceName(step.service), Described(step.result).c_str());
        host_.services.FailLookup(ServiceId(step.service), step.result, step.nth);
        return true;
      case Step::kFailAllocation:
        printf("The host allocator's allocation %u from here fails\n", step.nth);
        host_.allocator.FailAllocation(step.nth);
        return true;
      case Step::kFailCorvid:
        printf("Corvid's %s call %u from here gives %s\n", step.operation.c_str(), step.nth,
               Described(step.result).c_str());
        host_.corvid.FailOperation(step.operation, step.result, step.nth);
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
        SubscribeStep(step);
        return true;
      case Step::kUnsubscribe:
        UnsubscribeStep(step);
        return true;
      case Step::kReferences:
        ReportReferences();
        return true;
      case Step::kReleaseFactory:
        ReleaseFactory();
        return true;
      case Step::kReleasePlugin:
        ReleasePluginStep();
        return true;
    }
    return true;
  }

  client::CountedRef<zel::IObjectFactory> FactoryRef() {
    return client::CountedRef<zel::IObjectFactory>::Adopt(Factory(module_, host_));
  }

  // Through the held factory, or one made for the creation and released after it. False when
  // a plug-in expected was not made.
  bool Create(const Step& step) {
    client::CountedRef<zel::IObjectFactory> own;
    if (!factory_) {
      own = FactoryRef();
      if (!own) return false;
    }
    zel::IObjectFactory* factory = factory_ ? factory_.get() : own.get();
    const std::vector<std::string> before = host_.corvid.LiveObjects();
    void* out = &out;  // a failed creation must write null over it
    const zel::ResultCode code =
        factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out);
    const bool gave =
        ExpectResult("CreateInstance(IMessageSubscription)", code, step.expected.value_or(0));
    if (zel::Failed(code)) {
      Expect(out == nullptr, "a failed creation must hand out null");
      out = nullptr;
    }
    plugin_ = client::CountedRef<hdcorvid::IMessageSubscription>::Adopt(
        static_cast<hdcorvid::IMessageSubscription*>(out));
    own.Reset();
    ReportCorvidCalls(host_, "during the creation");
    if (!plugin_) {
      Expect(host_.corvid.LiveObjects() == before, "a failed creation left a Corvid object alive");
      return gave;
    }
    receiver_ = MadeObject(host_, before);
    Expect(!receiver_.empty(), "the creation should make one Corvid object, the receiver");
    return true;
  }

  void CanUnload(const Step& step) {
    const zel::ResultCode code = module_.canUnloadModule()();
    if (step.expected) {
      ExpectResult("zelCanUnloadModule", code, *step.expected);
      return;
    }
    printf("zelCanUnloadModule: %s\n", Described(code).c_str());
  }

  // The reference QueryInterface gives is released through IPluginSecondary, which leaves
  // the run's own.
  void SecondaryMethod() {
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
  void SubscribeStep(const Step& step) {
    const SubscriberDef& definition = scenario_.subscribers[step.subscriber];
    const std::vector<MessageKeyDef>& wanted = step.keys.empty() ? definition.keys : step.keys;
    std::vector<MessageKey> keys;
    std::string listed;
    for (const MessageKeyDef& key : wanted) {
      keys.push_back({key.messageClass, key.messageId});
      listed += " " + KeyText(keys.back());
    }
    const bool again = subscriptions_.Subscribed(step.subscriber);
    const zel::ResultCode whenNew = step.expected.value_or(result::kNoError);
    const bool gave =
        ExpectResult(definition.name + " Subscribe" + listed,
                     plugin_->Subscribe(entries_[step.subscriber],
                                        static_cast<uint32_t>(keys.size()), keys.data()),
                     again ? result::kUnspecifiedError : whenNew);
    if (gave && !again && whenNew == result::kNoError) {
      subscriptions_.Take(step.subscriber, &wanted);
    }
    ExpectRegisteredClasses(definition.name + "'s Subscribe");
    ReportCorvidCalls(host_, ("for " + definition.name + "'s Subscribe").c_str());
  }

  // Refused for a subscriber that is not subscribed.
  void UnsubscribeStep(const Step& step) {
    const std::string& name = scenario_.subscribers[step.subscriber].name;
    const bool subscribed = subscriptions_.Subscribed(step.subscriber);
    if (ExpectResult(name + " Unsubscribe", plugin_->Unsubscribe(entries_[step.subscriber]),
                     subscribed ? result::kNoError : result::kUnspecifiedError)) {
      subscriptions_.Drop(step.subscriber);
    }
    ExpectRegisteredClasses(name + "'s Unsubscribe");
    ReportCorvidCalls(host_, ("for " + name + "'s Unsubscribe").c_str());
  }

  // The module holds one reference to each subscribed subscriber, the run one to every one.
  void ReportReferences() {
    std::string listed;
    for (size_t i = 0; i < named_.size(); ++i) {
      listed += (listed.empty() ? " " : ", ") + named_[i].first + " " +
                std::to_string(named_[i].second->References());
    }
    printf("References:%s\n", listed.empty() ? " no subscribers" : listed.c_str());
    for (size_t i = 0; i < named_.size(); ++i) {
      const unsigned expected = subscriptions_.Subscribed(i) ? 2 : 1;
      Expect(named_[i].second->References() == static_cast<int32_t>(expected),
             named_[i].first + " should be held once while subscribed and not at all otherwise");
    }
  }

  void ReleaseFactory() { printf("Release of the factory: %u\n", factory_.Detach()->Release()); }

  // Whoever is still subscribed goes with the plug-in.
  void ReleasePluginStep() {
    ReleasePlugin(host_, plugin_.Detach());
    subscriptions_.DropAll();
  }

  // Registers every structure type with Corvid and the root's property names.
  void DescribeCorvid() {
    std::string types;
    for (const StructureDef& structure : scenario_.structures) {
      std::vector<sim::FieldDefinition> fields;
      const std::vector<uint32_t>& offsets = layout_.offsets[types_.size()];
      for (size_t i = 0; i < structure.fields.size(); ++i) {
        const FieldDef& field = structure.fields[i];
        fields.push_back({field.type, field.name.c_str(), offsets[i], field.flags, field.size});
      }
      types_.push_back(std::make_unique<sim::StructureType>(fields));
      host_.corvid.SetStructureDescriptor(structure.typeId, types_.back()->descriptor());
      types += (types.empty() ? " " : ", ") + structure.name + " " + ShortHex(structure.typeId) +
               " (" + Plural(structure.fields.size(), "field", "fields") + ")";
    }
    printf("Corvid describes the structure types:%s\n", types.empty() ? " none" : types.c_str());
    for (const ResolutionDef& resolution : scenario_.resolutions) {
      host_.corvid.SetPropertyId(std::u16string(resolution.name.begin(), resolution.name.end()),
                                 resolution.selector, resolution.propertyId);
      printf("The Corvid root resolves (%s, %u) to the property %s.\n",
             Quoted(resolution.name).c_str(), resolution.selector,
             Hex(static_cast<int32_t>(resolution.propertyId)).c_str());
    }
  }

  void MakeSubscribers() {
    for (const SubscriberDef& definition : scenario_.subscribers) {
      if (definition.fromModule) {
        entries_.push_back(hooks_ != nullptr ? hooks_->ModuleSubscriber(definition) : nullptr);
        continue;
      }
      const size_t index = entries_.size();
      subscribers_.push_back(std::make_unique<sim::RecordingSubscriber>(
          [this, &definition, index](const MessageKey& key, IPropertyContainer* view) {
            if (IdleNow(index)) {
              printf("  %s: ProcessMessage%s, idle for this message\n", definition.name.c_str(),
                     KeyText(key).c_str());
              return;
            }
            printf("  %s: ProcessMessage%s\n", definition.name.c_str(), KeyText(key).c_str());
            IPropertyContainer* properties = nullptr;
            for (const Action& action : definition.actions) {
              Act(definition.name, action, view, &properties);
            }
          }));
      named_.emplace_back(definition.name, subscribers_.back().get());
      entries_.push_back(subscribers_.back().get());
    }
  }

  // True when the message being delivered has the subscriber take none of its actions.
  bool IdleNow(size_t subscriber) const {
    const std::vector<size_t>& idle = current_->idle;
    return std::find(idle.begin(), idle.end(), subscriber) != idle.end();
  }

  void Subscribe(hdcorvid::IMessageSubscription* plugin, size_t index) {
    const SubscriberDef& definition = scenario_.subscribers[index];
    if (entries_[index] == nullptr) return;
    std::vector<MessageKey> keys;
    std::string listed;
    for (const MessageKeyDef& key : definition.keys) {
      keys.push_back({key.messageClass, key.messageId});
      listed += " " + KeyText(keys.back());
    }
    if (ExpectResult(
            definition.name + " Subscribe" + listed,
            plugin->Subscribe(entries_[index], static_cast<uint32_t>(keys.size()), keys.data()),
            result::kNoError)) {
      subscriptions_.Take(index, &definition.keys);
    }
    if (Sweeping()) ExpectRegisteredClasses(definition.name + "'s Subscribe");
  }

  // The receiver is registered once for each class a subscribed subscriber has a key of.
  void ExpectRegisteredClasses(const std::string& when) {
    if (receiver_.empty()) return;
    scenarios::ExpectRegisteredClasses(host_, receiver_, subscriptions_.Classes(), when);
  }

  unsigned SubscribersOf(const MessageDef& message) const {
    return subscriptions_.CallsFor(message.messageClass, message.messageId);
  }

  // What Corvid receives: nothing reaches the module for a class no subscriber has a key of;
  // otherwise the last result a subscriber set, 0 when none did.
  int32_t ResultFor(const MessageDef& message) const {
    if (subscriptions_.Classes().count(message.messageClass) == 0) return sim::kNoReceiver;
    return LastResult().value_or(0);
  }

  // The message's Corvid object with its properties, children and related IO object.
  corvid::CorvidObject* MakeMessageObject(const MessageDef& message) {
    corvid::CorvidObject* object = host_.corvid.MakeMessageObject(*message.objectNode);
    const std::string name = host_.corvid.Name(object);
    std::string properties;
    for (const PropertyDef& property : message.properties) {
      host_.corvid.SetBytesProperty(name, property.id, property.bytes);
      properties += (properties.empty() ? " " : ", ") + Hex(static_cast<int32_t>(property.id)) +
                    " (" + Plural(property.bytes.size(), "byte", "bytes") + ")";
    }
    std::vector<sim::ItemChild> children;
    std::string listed;
    for (const ChildDef& child : message.children) {
      children.push_back({child.node, child.prepared});
      listed += (listed.empty() ? " \"" : ", \"") + child.node + "\"" +
                (child.prepared ? " (prepared by Corvid)" : "");
    }
    host_.corvid.SetChildren(*message.objectNode, children);
    corvid::CorvidObject* io = host_.corvid.MakeObject();
    host_.corvid.SetRelatedObject(name, corvid::kRelatedIoSelector, io);
    madeObjects_.push_back(name);
    madeObjects_.push_back(host_.corvid.Name(io));
    printf("Message object %s: byte properties:%s\n", name.c_str(),
           properties.empty() ? " none" : properties.c_str());
    printf("  its items show \"%s\" with the children:%s\n", message.objectNode->c_str(),
           listed.empty() ? " none" : listed.c_str());
    printf("  its related IO object is %s\n", host_.corvid.Name(io).c_str());
    return object;
  }

  void Deliver(const MessageDef& message) {
    const MessageData data(scenario_, layout_, message);
    const std::string structure = message.structure
                                      ? "structure " + scenario_.structures[*message.structure].name
                                      : "no message data";
    const MessageKey key{message.messageClass, message.messageId};
    printf("\n-- Line %d: Corvid delivers %s with %s and %s\n", message.line, KeyText(key).c_str(),
           structure.c_str(), message.objectNode ? "a message object" : "no message object");
    corvid::CorvidObject* object = message.objectNode ? MakeMessageObject(message) : nullptr;
    current_ = &message;
    SetLastResult(std::nullopt);
    if (hooks_ != nullptr) {
      DeliverThroughHooks(message, key, object, data);
      current_ = nullptr;
      return;
    }
    const int32_t received = DeliverAndReport(
        host_, named_,
        {key, object, data.data(), data.data() ? corvid::kSerializedDataSize : 0,
         FailureInjected() ? std::nullopt : message.expectedResult, SubscribersOf(message)});
    if (Sweeping()) {
      Expect(received == ResultFor(message),
             "Corvid should receive " + std::to_string(ResultFor(message)) +
                 " for the message of line " + std::to_string(message.line) + ", not " +
                 std::to_string(received));
    }
    current_ = nullptr;
  }

  void Act(const std::string& who, const Action& action, IPropertyContainer* view,
           IPropertyContainer** properties) {
    switch (action.kind) {
      case Action::kReadField:
        return ReadField(who, action, view);
      case Action::kReadPropertyById:
      case Action::kReadPropertyByName:
        if (*properties == nullptr) *properties = ContextProperties(who, view);
        if (*properties != nullptr) ReadProperty(who, action, *properties);
        return;
      case Action::kSetResult: {
        SubscriberVariant number(static_cast<int32_t>(action.number));
        if (ExpectStep(who, "SetValue(\"CorvidProcessingEventResult\", " + number.Describe() + ")",
                       view->SetValue(hdcorvid::kProcessingResultName, number.get()),
                       result::kNoError)) {
          SetLastResult(static_cast<int32_t>(action.number));
        }
        return;
      }
      case Action::kBrowse: {
        std::vector<sim::ItemChild> children;
        for (const ChildDef& child : current_->children) {
          children.push_back({child.node, child.prepared});
        }
        BrowseMessageItem(who, host_, view, current_->objectNode.has_value(), children);
        return;
      }
    }
  }

  IPropertyContainer* ContextProperties(const std::string& who, IPropertyContainer* view) {
    void* out = nullptr;
    if (!ExpectStep(who, "GetNamedObject(\"ctx_properties\")",
                    view->GetNamedObject(hdcorvid::kContextPropertiesName, &out),
                    result::kNoError)) {
      Expect(out == nullptr, who + ": a failed GetNamedObject must hand out null");
    }
    return static_cast<IPropertyContainer*>(out);
  }

  void ReadField(const std::string& who, const Action& action, IPropertyContainer* view) {
    SubscriberVariant value;
    const zel::Variant before = *value.get();
    const zel::ResultCode code = view->GetValue(action.text.c_str(), value.get());
    Show(who, "GetValue(" + Quoted(action.text) + ")", code, value, before, action);
  }

  void ReadProperty(const std::string& who, const Action& action, IPropertyContainer* properties) {
    if (action.kind == Action::kReadPropertyById) {
      SubscriberVariant value;
      const zel::Variant before = *value.get();
      const zel::ResultCode code = properties->GetValueById(action.number, value.get());
      Show(who, "ctx_properties GetValueById(" + Hex(static_cast<int32_t>(action.number)) + ")",
           code, value, before, action);
      return;
    }
    SubscriberVariant value(static_cast<int32_t>(action.number));
    const zel::Variant before = *value.get();
    const std::string operation =
        "ctx_properties GetValue(" + Quoted(action.text) + ", " + value.Describe() + ")";
    const zel::ResultCode code = properties->GetValue(action.text.c_str(), value.get());
    Show(who, operation, code, value, before, action);
  }

  // "  who: operation: 0x... (text), Variant"; checked against the action's expectation.
  // Under an injected failure it gives what it gave without one, or fails leaving the
  // Variant unchanged.
  void Show(const std::string& who, const std::string& operation, zel::ResultCode code,
            const SubscriberVariant& value, const zel::Variant& before, const Action& action) {
    const std::string outcome = value.SameBytesAs(before) ? "unchanged" : value.Describe();
    printf("  %s: %s: %s, %s\n", who.c_str(), operation.c_str(), Described(code).c_str(),
           outcome.c_str());
    if (SweepRun* run = CurrentSweepRun()) {
      const std::string gave = Hex(code) + " " + outcome;
      const std::string baseline = run->Baseline(
          "line " + std::to_string(current_->line) + " " + std::to_string(action.line), gave);
      if (FailureInjected()) {
        Expect(gave == baseline || (outcome == "unchanged" && FailedByInjection(code)),
               who + ": " + operation + " (line " + std::to_string(action.line) + ") gave " + gave +
                   ", without an injected failure " + baseline);
        return EndStep();
      }
    }
    EndStep();
    if (!action.expected) return;
    Expect(code == action.expected->result && outcome == action.expected->variant,
           who + ": " + operation + " should give " + Hex(action.expected->result) + ", " +
               action.expected->variant + " (line " + std::to_string(action.line) + ")");
  }

  std::optional<int32_t> LastResult() const {
    std::lock_guard<std::mutex> hold(lastResultMutex_);
    return lastResult_;
  }

  void SetLastResult(std::optional<int32_t> value) {
    std::lock_guard<std::mutex> hold(lastResultMutex_);
    lastResult_ = value;
  }

  // Calls that reached any subscriber so far.
  size_t SubscriberCalls() const {
    size_t calls = hooks_->ModuleCalls();
    for (const auto& subscriber : subscribers_) calls += subscriber->ReceivedCount();
    return calls;
  }

  // The workbench makes the deliveries; every one must reach the message's subscribers and
  // give what the message expects.
  void DeliverThroughHooks(const MessageDef& message, const MessageKey& key,
                           corvid::CorvidObject* object, const MessageData& data) {
    const size_t before = SubscriberCalls();
    const std::vector<int32_t> received = hooks_->Deliver(message, [&] {
      return host_.corvid.Deliver(key.messageClass, key.messageId, object, data.data(),
                                  data.data() ? corvid::kSerializedDataSize : 0);
    });
    host_.corvid.ClearCalls();
    const size_t calls = SubscriberCalls() - before;
    std::map<int32_t, size_t> counts;
    std::string listed;
    for (int32_t value : received) {
      if (counts[value]++ == 0) listed += (listed.empty() ? "" : ", ") + std::to_string(value);
    }
    printf("Subscribers called: %u; Corvid received: %s\n", static_cast<unsigned>(calls),
           listed.c_str());
    const size_t expectedCalls = SubscribersOf(message) * received.size();
    Expect(calls == expectedCalls, std::to_string(expectedCalls) +
                                       " subscriber call(s) expected for the message of line " +
                                       std::to_string(message.line));
    if (!message.expectedResult) return;
    for (const auto& [value, count] : counts) {
      Expect(value == *message.expectedResult,
             "Corvid should receive " + std::to_string(*message.expectedResult) +
                 " for the message of line " + std::to_string(message.line) + ", not " +
                 std::to_string(value) + " (" + std::to_string(count) + " of " +
                 std::to_string(received.size()) + " deliveries)");
    }
  }

  void ReportLiveObjects() {
    const std::vector<std::string> live = host_.corvid.LiveObjects();
    printf("Corvid objects alive:");
    for (const std::string& name : live) printf(" %s", name.c_str());
    puts(live.empty() ? " none" : " (the scenario's message objects and their IO objects)");
    Expect(live == madeObjects_, "the module left a Corvid object alive");
  }

  const sim::ModuleLibrary& module_;
  const Scenario& scenario_;
  const Layout layout_;
  sim::Host& host_;
  std::string receiver_;  // the Corvid object the plug-in registers for message classes
  Subscriptions subscriptions_;
  std::optional<int32_t> lastResult_;  // the last result set in the current delivery; guarded
  std::vector<std::unique_ptr<sim::StructureType>> types_;
  std::vector<std::unique_ptr<sim::RecordingSubscriber>> subscribers_;
  NamedSubscribers named_;
  std::vector<std::string> madeObjects_;
  const MessageDef* current_ = nullptr;                        // the message being delivered
  RunHooks* const hooks_;                                      // null: the demo's own run
  client::CountedRef<zel::IObjectFactory> factory_;            // the run block's, while held
  client::CountedRef<hdcorvid::IMessageSubscription> plugin_;  // the run block's, while alive
  std::vector<hdcorvid::IMessageSubscriber*> entries_;         // per definition; null: none made
  mutable std::mutex lastResultMutex_;  // deliveries may run on several threads at once
};

}  // namespace

void RunScenario(const sim::ModuleLibrary& module, const Scenario& scenario,
                 const std::string& title, sim::Host& host, RunHooks* hooks) {
  printf("\n== %s\n", title.c_str());
  Run(module, scenario, host, hooks).Go();
}

}  // namespace scenarios
