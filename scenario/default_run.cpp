#include "scenario/default_run.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "scenario/report.h"

namespace scenarios {

namespace result = zel::result;
using hdcorvid::MessageKey;

void DefaultRun::Play() {
  sim::Host& host = stage_.host();
  const std::vector<std::string> before = host.corvid.LiveObjects();
  hdcorvid::IMessageSubscription* plugin = CreatePlugin(stage_.module(), host);
  if (plugin == nullptr) return;
  stage_.FindReceiver(before);
  host.corvid.ClearCalls();
  PluginCreated(plugin);
  stage_.MakeSubscribers(
      [this](const SubscriberDef& definition) { return ModuleSubscriber(definition); });
  SubscribeAll(plugin);
  for (const MessageDef& message : Messages()) Deliver(message);
  puts("");
  ReportTraceLines();
  puts("");
  UnsubscribeAll(plugin);
  ReleasePlugin(host, plugin);
  stage_.ExpectReferencesGivenBack();
  Released();
  stage_.ReportLiveObjects();
  ReportBalance();
}

void DefaultRun::SubscribeAll(hdcorvid::IMessageSubscription* plugin) {
  for (size_t i = 0; i < stage_.entries(); ++i) Subscribe(plugin, i);
  stage_.ExpectRegisteredClasses("the subscriptions");
  ReportCorvidCalls(stage_.host(), "for the subscriptions");
}

void DefaultRun::Subscribe(hdcorvid::IMessageSubscription* plugin, size_t index) {
  const SubscriberDef& definition = stage_.scenario().subscribers[index];
  if (stage_.entry(index) == nullptr) return;
  std::vector<MessageKey> keys;
  std::string listed;
  for (const MessageKeyDef& key : definition.keys) {
    keys.push_back({key.messageClass, key.messageId});
    listed += " " + KeyText(keys.back());
  }
  if (ExpectResult(
          definition.name + " Subscribe" + listed,
          plugin->Subscribe(stage_.entry(index), static_cast<uint32_t>(keys.size()), keys.data()),
          result::kNoError)) {
    stage_.subscriptions().Take(index, &definition.keys);
  }
  SubscribeAsked(definition);
}

void DefaultRun::Deliver(const MessageDef& message) {
  if (MadeEarlier(message)) return;
  const MessageData data(stage_.scenario(), stage_.layout(), message);
  corvid::CorvidObject* object = stage_.AnnounceMessage(message);
  stage_.delivery().Begin(message);
  DeliverMessage(message, object, data);
  stage_.delivery().End();
}

void DefaultRun::DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                                const MessageData& data) {
  DeliverAndReport(message, object, data, message.expectedResult);
}

int32_t DefaultRun::DeliverAndReport(const MessageDef& message, corvid::CorvidObject* object,
                                     const MessageData& data,
                                     std::optional<int32_t> expectedResult) {
  const MessageKey key{message.messageClass, message.messageId};
  return scenarios::DeliverAndReport(
      stage_.host(), stage_.named(),
      {key, object, data.data(), data.data() ? corvid::kSerializedDataSize : 0, expectedResult,
       stage_.SubscribersOf(message)});
}

void DefaultRun::ReportTraceLines() {
  ReportIoAdapterCalls(stage_.host());
  scenarios::ReportTraceLines(stage_.host());
}

void DefaultRun::UnsubscribeAll(hdcorvid::IMessageSubscription* plugin) {
  Subscriptions& subscriptions = stage_.subscriptions();
  for (size_t i = 0; i < stage_.entries(); ++i) {
    if (stage_.entry(i) == nullptr) continue;
    const SubscriberDef& definition = stage_.scenario().subscribers[i];
    if (subscriptions.Subscribed(i) && !StillSubscribed(definition)) subscriptions.Drop(i);
    if (ExpectResult(definition.name + " Unsubscribe", plugin->Unsubscribe(stage_.entry(i)),
                     subscriptions.Subscribed(i) ? result::kNoError : result::kUnspecifiedError)) {
      subscriptions.Drop(i);
    }
  }
  Unsubscribed();
  stage_.ExpectRegisteredClasses("the unsubscriptions");
  ReportCorvidCalls(stage_.host(), "for the unsubscriptions");
}

void DefaultRun::ReportBalance() {
  scenarios::ReportBalance(stage_.host());
}

void SweptRun::SubscribeAsked(const SubscriberDef& definition) {
  stage_.ExpectRegisteredClasses(definition.name + "'s Subscribe");
}

void SweptRun::DeliverMessage(const MessageDef& message, corvid::CorvidObject* object,
                              const MessageData& data) {
  const std::optional<int32_t> expected = FailureInjected() ? std::nullopt : message.expectedResult;
  const int32_t received = DeliverAndReport(message, object, data, expected);
  const int32_t result = stage_.ResultFor(message);
  Expect(received == result, "Corvid should receive " + std::to_string(result) +
                                 " for the message of line " + std::to_string(message.line) +
                                 ", not " + std::to_string(received));
}

}  // namespace scenarios
