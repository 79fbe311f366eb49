#include "scenario/message_reader.h"

#include <stdint.h>

#include <algorithm>
#include <map>

namespace scenarios::parsing {

// message CLASS ID [STRUCT]
void MessageReader::Message(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 3, 4, "message CLASS ID [STRUCT]");
  if (state_.scenario.runLine) state_.Fail(kMessagesAndRun);
  MessageDef message{state_.line,
                     Unsigned32(args[1], "a message class", state_.line),
                     Unsigned32(args[2], "a message id", state_.line),
                     std::nullopt,
                     {},
                     std::nullopt,
                     {},
                     {},
                     std::nullopt,
                     {}};
  if (args.size() == 4) message.structure = StructureNamed(args[3]);
  state_.scenario.messages.push_back(message);
  state_.block = Block::kMessage;
}

size_t MessageReader::StructureNamed(const Token& token) {
  const std::string name = Name(token, "a structure name", state_.line);
  for (size_t i = 0; i < state_.scenario.structures.size(); ++i) {
    if (state_.scenario.structures[i].name == name) return i;
  }
  state_.Fail("no structure named " + name + " is defined above");
}

// set PATH VALUE...
void MessageReader::Set(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, SIZE_MAX, "set PATH VALUE");
  MessageDef& message = state_.scenario.messages.back();
  if (!message.structure) state_.Fail("set needs a message with a structure type");
  FieldValue value;
  value.path = Name(args[1], "a path", state_.line);
  const FieldDef& field = Resolve(*message.structure, value.path, &value.fields);
  for (const FieldValue& other : message.values) {
    if (other.path == value.path) state_.Fail(value.path + " is set twice");
  }
  ReadValue(field, args, &value);
  message.values.push_back(value);
}

// Follows the path's names from the structure to a leaf field.
const FieldDef& MessageReader::Resolve(size_t structure, const std::string& path,
                                       std::vector<size_t>* fields) {
  size_t begin = 0;
  for (;;) {
    const size_t end = std::min(path.find('.', begin), path.size());
    const std::string segment = path.substr(begin, end - begin);
    const std::vector<FieldDef>& table = state_.scenario.structures[structure].fields;
    auto found = std::find_if(table.begin(), table.end(),
                              [&](const FieldDef& field) { return field.name == segment; });
    if (found == table.end()) {
      state_.Fail("structure " + state_.scenario.structures[structure].name + " has no field \"" +
                  segment + "\"");
    }
    fields->push_back(static_cast<size_t>(found - table.begin()));
    if (end == path.size()) {
      if (found->kind == FieldKind::kNested) state_.Fail("set each field of a nested structure");
      if (found->kind == FieldKind::kOpaque)
        state_.Fail("a field of type " + std::to_string(found->type) + " takes no value");
      return *found;
    }
    if (found->kind != FieldKind::kNested) state_.Fail(segment + " is not a nested structure");
    structure = found->nested;
    begin = end + 1;
  }
}

void MessageReader::ReadValue(const FieldDef& field, const std::vector<Token>& args,
                              FieldValue* value) {
  static const std::map<FieldKind, unsigned> widths = {
      {FieldKind::kUInt8, 8},  {FieldKind::kUInt16, 16}, {FieldKind::kChar16, 16},
      {FieldKind::kInt32, 32}, {FieldKind::kUInt32, 32}, {FieldKind::kInt64, 64}};
  auto width = widths.find(field.kind);
  if (width != widths.end()) {
    state_.Count(args, 3, 3, "set PATH NUMBER");
    value->number = Bits(args[2], width->second, "the value", state_.line);
  } else if (field.kind == FieldKind::kText) {
    state_.Count(args, 3, 3, "set PATH \"TEXT\"");
    if (!args[2].quoted) state_.Fail("a text value is a quoted string");
    value->text = args[2].text;
  } else {
    value->bytes = ByteList(args, 2, state_.line);
    if (field.kind == FieldKind::kInline && value->bytes.size() > field.size) {
      state_.Fail("the inline field holds " + std::to_string(field.size) + " bytes");
    }
  }
}

MessageDef& MessageReader::ObjectMessage(const char* keyword) {
  MessageDef& message = state_.scenario.messages.back();
  if (!message.objectNode) state_.Fail(std::string(keyword) + " needs an object line above");
  return message;
}

// object NODE
void MessageReader::Object(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "object NODE");
  MessageDef& message = state_.scenario.messages.back();
  if (message.objectNode) state_.Fail("a message has one object");
  message.objectNode = Name(args[1], "a node", state_.line);
}

// property ID BYTE...
void MessageReader::Property(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, SIZE_MAX, "property ID BYTE...");
  MessageDef& message = ObjectMessage("property");
  PropertyDef property{Unsigned32(args[1], "a property id", state_.line),
                       ByteList(args, 2, state_.line)};
  for (const PropertyDef& other : message.properties) {
    if (other.id == property.id) state_.Fail("the property " + args[1].written + " is set twice");
  }
  message.properties.push_back(property);
}

// child NODE [prepared]
void MessageReader::Child(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 3, "child NODE [prepared]");
  if (args.size() == 3 && args[2].written != "prepared") {
    state_.Fail("after the node only prepared may follow");
  }
  ObjectMessage("child").children.push_back(
      {Name(args[1], "a node", state_.line), args.size() == 3});
}

// expect RESULT
void MessageReader::Expect(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "expect RESULT");
  MessageDef& message = state_.scenario.messages.back();
  if (message.expectedResult) state_.Fail("a message has one expect line");
  message.expectedResult = static_cast<int32_t>(Bits(args[1], 32, "the result", state_.line));
}

// idle NAME
void MessageReader::Idle(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "idle NAME");
  const size_t subscriber = state_.BuiltinSubscriber(args[1], "idle");
  std::vector<size_t>& idle = state_.scenario.messages.back().idle;
  if (std::find(idle.begin(), idle.end(), subscriber) != idle.end()) {
    state_.Fail(args[1].written + " is idle twice for the message");
  }
  idle.push_back(subscriber);
}

}  // namespace scenarios::parsing
