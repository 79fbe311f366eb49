#include "scenario/scripted_actions.h"

#include <stdio.h>

#include <algorithm>
#include <vector>

#include "scenario/item_browser.h"
#include "scenario/report.h"

namespace scenarios {

using client::SubscriberVariant;
using hdcorvid::IPropertyContainer;
namespace result = zel::result;

std::string Quoted(const Text16& text) {
  return "\"" + client::EscapedText(text.data(), text.size()) + "\"";
}

void ScriptedActions::Take(const SubscriberDef& definition, size_t index,
                           const hdcorvid::MessageKey& key, IPropertyContainer* view) {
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
}

// True when the message being delivered has the subscriber take none of its actions.
bool ScriptedActions::IdleNow(size_t subscriber) const {
  const std::vector<size_t>& idle = delivery_.message()->idle;
  return std::find(idle.begin(), idle.end(), subscriber) != idle.end();
}

void ScriptedActions::Act(const std::string& who, const Action& action, IPropertyContainer* view,
                          IPropertyContainer** properties) {
  switch (action.kind) {
    case Action::kReadField:
      return ReadField(who, action, view);
    case Action::kReadPropertyById:
    case Action::kReadPropertyByName:
      if (*properties == nullptr) *properties = ContextProperties(who, view);
      if (*properties != nullptr) ReadProperty(who, action, *properties);
      return;
    case Action::kSetResult:
      return SetResult(who, action, view);
    case Action::kBrowse:
      return Browse(who, view);
  }
}

void ScriptedActions::SetResult(const std::string& who, const Action& action,
                                IPropertyContainer* view) {
  SubscriberVariant number(static_cast<int32_t>(action.number));
  if (ExpectStep(who, "SetValue(\"CorvidProcessingEventResult\", " + number.Describe() + ")",
                 view->SetValue(hdcorvid::kProcessingResultName, number.get()), result::kNoError)) {
    delivery_.SetLastResult(static_cast<int32_t>(action.number));
  }
}

void ScriptedActions::Browse(const std::string& who, IPropertyContainer* view) {
  const MessageDef& message = *delivery_.message();
  std::vector<sim::ItemChild> children;
  for (const ChildDef& child : message.children) {
    children.push_back({child.node, child.prepared});
  }
  BrowseMessageItem(who, host_, view, message.objectNode.has_value(), children);
}

IPropertyContainer* ScriptedActions::ContextProperties(const std::string& who,
                                                       IPropertyContainer* view) {
  void* out = nullptr;
  if (!ExpectStep(who, "GetNamedObject(\"ctx_properties\")",
                  view->GetNamedObject(hdcorvid::kContextPropertiesName, &out), result::kNoError)) {
    Expect(out == nullptr, who + ": a failed GetNamedObject must hand out null");
  }
  return static_cast<IPropertyContainer*>(out);
}

void ScriptedActions::ReadField(const std::string& who, const Action& action,
                                IPropertyContainer* view) {
  SubscriberVariant value;
  const zel::Variant before = *value.get();
  const zel::ResultCode code = view->GetValue(action.text.c_str(), value.get());
  Show(who, "GetValue(" + Quoted(action.text) + ")", code, value, before, action);
}

void ScriptedActions::ReadProperty(const std::string& who, const Action& action,
                                   IPropertyContainer* properties) {
  if (action.kind == Action::kReadPropertyById) {
    SubscriberVariant value;
    const zel::Variant before = *value.get();
    const zel::ResultCode code = properties->GetValueById(action.number, value.get());
    Show(who, "ctx_properties GetValueById(" + Hex(static_cast<int32_t>(action.number)) + ")", code,
         value, before, action);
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
void ScriptedActions::Show(const std::string& who, const std::string& operation,
                           zel::ResultCode code, const SubscriberVariant& value,
                           const zel::Variant& before, const Action& action) {
  const std::string outcome = value.SameBytesAs(before) ? "unchanged" : value.Describe();
  printf("  %s: %s: %s, %s\n", who.c_str(), operation.c_str(), Described(code).c_str(),
         outcome.c_str());
  if (SettledBySweep(who, operation, code, outcome, action)) return;
  EndStep();
  if (!action.expected) return;
  Expect(code == action.expected->result && outcome == action.expected->variant,
         who + ": " + operation + " should give " + Hex(action.expected->result) + ", " +
             action.expected->variant + " (line " + std::to_string(action.line) + ")");
}

// Under an injected failure a step gives what it gave without one, or fails leaving the
// Variant unchanged.
bool ScriptedActions::SettledBySweep(const std::string& who, const std::string& operation,
                                     zel::ResultCode code, const std::string& outcome,
                                     const Action& action) {
  SweepRun* run = CurrentSweepRun();
  if (run == nullptr) return false;
  const std::string gave = Hex(code) + " " + outcome;
  const std::string baseline = run->Baseline(
      "line " + std::to_string(delivery_.message()->line) + " " + std::to_string(action.line),
      gave);
  if (!FailureInjected()) return false;
  Expect(gave == baseline || (outcome == "unchanged" && FailedByInjection(code)),
         who + ": " + operation + " (line " + std::to_string(action.line) + ") gave " + gave +
             ", without an injected failure " + baseline);
  EndStep();
  return true;
}

}  // namespace scenarios
