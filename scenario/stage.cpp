#include "scenario/stage.h"

#include <stdio.h>

namespace scenarios {
namespace {

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

std::string ShortHex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

Stage::Stage(const sim::ModuleLibrary& module, const Scenario& scenario, sim::Host& host)
    : module_(module),
      scenario_(scenario),
      layout_(LayOut(scenario)),
      host_(host),
      subscriptions_(scenario.subscribers.size()),
      actions_(host, delivery_) {}

void Stage::Prepare() {
  host_.services.SetService(zel::iid::kCorvidIoAdapter, &host_.ioAdapter);
  DescribeStructures();
  DescribeResolutions();
}

void Stage::DescribeStructures() {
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
}

void Stage::DescribeResolutions() {
  for (const ResolutionDef& resolution : scenario_.resolutions) {
    host_.corvid.SetPropertyId(std::u16string(resolution.name.begin(), resolution.name.end()),
                               resolution.selector, resolution.propertyId);
    printf("The Corvid root resolves (%s, %u) to the property %s.\n",
           Quoted(resolution.name).c_str(), resolution.selector,
           Hex(static_cast<int32_t>(resolution.propertyId)).c_str());
  }
}

void Stage::MakeSubscribers(const ModuleSubscriberSource& moduleSubscriber) {
  for (const SubscriberDef& definition : scenario_.subscribers) {
    if (definition.fromModule) {
      entries_.push_back(moduleSubscriber ? moduleSubscriber(definition) : nullptr);
      continue;
    }
    const size_t index = entries_.size();
    subscribers_.push_back(std::make_unique<sim::RecordingSubscriber>(
        [this, &definition, index](const MessageKey& key, IPropertyContainer* view) {
          actions_.Take(definition, index, key, view);
        }));
    named_.emplace_back(definition.name, subscribers_.back().get());
    entries_.push_back(subscribers_.back().get());
  }
}

void Stage::FindReceiver(const std::vector<std::string>& before) {
  receiver_ = MadeObject(host_, before);
  Expect(!receiver_.empty(), "the creation should make one Corvid object, the receiver");
}

void Stage::ExpectRegisteredClasses(const std::string& when) {
  if (receiver_.empty()) return;
  scenarios::ExpectRegisteredClasses(host_, receiver_, subscriptions_.Classes(), when);
}

unsigned Stage::SubscribersOf(const MessageDef& message) const {
  return subscriptions_.CallsFor(message.messageClass, message.messageId);
}

int32_t Stage::ResultFor(const MessageDef& message) const {
  if (subscriptions_.Classes().count(message.messageClass) == 0) return sim::kNoReceiver;
  return delivery_.LastResult().value_or(0);
}

corvid::CorvidObject* Stage::AnnounceMessage(const MessageDef& message) {
  const std::string structure = message.structure
                                    ? "structure " + scenario_.structures[*message.structure].name
                                    : "no message data";
  const MessageKey key{message.messageClass, message.messageId};
  printf("\n-- Line %d: Corvid delivers %s with %s and %s\n", message.line, KeyText(key).c_str(),
         structure.c_str(), message.objectNode ? "a message object" : "no message object");
  return message.objectNode ? MakeMessageObject(message) : nullptr;
}

// The message's Corvid object with its properties, children and related IO object.
corvid::CorvidObject* Stage::MakeMessageObject(const MessageDef& message) {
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

size_t Stage::BuiltInCalls() const {
  size_t calls = 0;
  for (const auto& subscriber : subscribers_) calls += subscriber->ReceivedCount();
  return calls;
}

void Stage::ExpectReferencesGivenBack() {
  for (const auto& [name, subscriber] : named_) {
    Expect(subscriber->References() == 1, name + "'s reference was kept");
  }
}

void Stage::ReportLiveObjects() {
  const std::vector<std::string> live = host_.corvid.LiveObjects();
  printf("Corvid objects alive:");
  for (const std::string& name : live) printf(" %s", name.c_str());
  puts(live.empty() ? " none" : " (the scenario's message objects and their IO objects)");
  Expect(live == madeObjects_, "the module left a Corvid object alive");
}

}  // namespace scenarios
