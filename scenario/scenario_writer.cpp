#include "scenario/scenario_writer.h"

#include <stdio.h>

namespace scenarios {
namespace {

std::string HexDigits(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "%0*x", digits, value);
  return text;
}

std::string Hex32(uint32_t value) {
  return "0x" + HexDigits(value, 1);
}

bool StandsAlone(const Text16& text) {
  if (text.empty() || text[0] == '#') return false;
  for (zel::char16 unit : text) {
    if (unit <= 0x20 || unit >= 0x7f || unit == '"') return false;
  }
  return true;
}

std::string Escaped(zel::char16 unit) {
  switch (unit) {
    case 0:
      return "\\0";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    default:
      break;
  }
  if (unit >= 0x20 && unit < 0x7f) return std::string(1, static_cast<char>(unit));
  return "\\u" + HexDigits(unit, 4);
}

std::string QuotedText(const Text16& text) {
  std::string out = "\"";
  for (zel::char16 unit : text) out += Escaped(unit);
  return out + "\"";
}

std::string FieldType(const Scenario& scenario, const FieldDef& field) {
  if (field.kind == FieldKind::kNested) return WrittenToken(scenario.structures[field.nested].name);
  if (field.kind == FieldKind::kInline) return "48:" + std::to_string(field.size);
  std::string type = std::to_string(field.type);
  if (field.flags != 0) type += " seq";
  return type;
}

void WriteStructures(const Scenario& scenario, std::string& out) {
  for (const StructureDef& structure : scenario.structures) {
    out += "struct " + WrittenToken(structure.name) + " " + Hex32(structure.typeId) + "\n";
    for (const FieldDef& field : structure.fields) {
      out += "  field " + WrittenToken(field.name) + " " + FieldType(scenario, field);
      if (field.offset) out += " at " + Hex32(*field.offset);
      out += "\n";
    }
  }
}

void WriteResolutions(const Scenario& scenario, std::string& out) {
  for (const ResolutionDef& resolution : scenario.resolutions) {
    out += "resolve " + WrittenToken(resolution.name) + " " + std::to_string(resolution.selector) +
           " " + Hex32(resolution.propertyId) + "\n";
  }
}

std::string Arrow(const std::optional<Expectation>& expected) {
  if (!expected) return "";
  return " -> 0x" + HexDigits(static_cast<uint32_t>(expected->result), 8) + " " + expected->variant;
}

std::string ActionLine(const Action& action) {
  switch (action.kind) {
    case Action::kReadField:
      return "read " + WrittenToken(action.text) + Arrow(action.expected);
    case Action::kReadPropertyById:
      return "read-property " + Hex32(action.number) + Arrow(action.expected);
    case Action::kReadPropertyByName:
      return "read-property " + WrittenToken(action.text) + " " + std::to_string(action.number) +
             Arrow(action.expected);
    case Action::kSetResult:
      return "result " + Hex32(action.number);
    case Action::kBrowse:
      return "browse";
  }
  return "";
}

void WriteSubscribers(const Scenario& scenario, std::string& out) {
  for (const SubscriberDef& subscriber : scenario.subscribers) {
    out += "subscriber " + WrittenToken(subscriber.name) +
           (subscriber.fromModule ? " module" : "") + "\n";
    for (const MessageKeyDef& key : subscriber.keys) {
      out += "  subscribe " + Hex32(key.messageClass) + " " + Hex32(key.messageId) + "\n";
    }
    for (const Action& action : subscriber.actions) out += "  " + ActionLine(action) + "\n";
  }
}

std::string PathOf(const Scenario& scenario, size_t structure, const FieldValue& value) {
  std::string path;
  for (size_t index : value.fields) {
    const FieldDef& field = scenario.structures[structure].fields[index];
    if (!path.empty()) path += '.';
    path += field.name;
    structure = field.nested;
  }
  return path;
}

const FieldDef& LeafOf(const Scenario& scenario, size_t structure, const FieldValue& value) {
  const FieldDef* field = nullptr;
  for (size_t index : value.fields) {
    field = &scenario.structures[structure].fields[index];
    structure = field->nested;
  }
  return *field;
}

std::string ByteWords(const std::vector<uint8_t>& bytes) {
  std::string words;
  for (uint8_t byte : bytes) words += " " + HexDigits(byte, 2);
  return words;
}

std::string ValueWords(const FieldDef& leaf, const FieldValue& value) {
  switch (leaf.kind) {
    case FieldKind::kBytes:
    case FieldKind::kInline:
      return ByteWords(value.bytes);
    case FieldKind::kText:
      return " " + QuotedText(value.text);
    default:
      return " " + std::to_string(value.number);
  }
}

void WriteMessage(const Scenario& scenario, const MessageDef& message, std::string& out) {
  out += "message " + Hex32(message.messageClass) + " " + Hex32(message.messageId);
  if (message.structure) out += " " + WrittenToken(scenario.structures[*message.structure].name);
  out += "\n";
  for (const FieldValue& value : message.values) {
    const std::string path = PathOf(scenario, *message.structure, value);
    out += "  set " + WrittenToken(path) +
           ValueWords(LeafOf(scenario, *message.structure, value), value) + "\n";
  }
  if (message.objectNode) out += "  object " + WrittenToken(*message.objectNode) + "\n";
  for (const PropertyDef& property : message.properties) {
    out += "  property " + Hex32(property.id) + ByteWords(property.bytes) + "\n";
  }
  for (const ChildDef& child : message.children) {
    out += "  child " + WrittenToken(child.node) + (child.prepared ? " prepared" : "") + "\n";
  }
  if (message.expectedResult) {
    out += "  expect " + Hex32(static_cast<uint32_t>(*message.expectedResult)) + "\n";
  }
  for (size_t idle : message.idle) {
    out += "  idle " + WrittenToken(scenario.subscribers[idle].name) + "\n";
  }
}

}  // namespace

std::string WrittenToken(const Text16& text) {
  std::string out;
  if (StandsAlone(text)) {
    for (zel::char16 unit : text) out += static_cast<char>(unit);
    return out;
  }
  return QuotedText(text);
}

std::string WrittenToken(const std::string& ascii) {
  return WrittenToken(Text16(ascii.begin(), ascii.end()));
}

std::string WriteScenario(const Scenario& scenario, const std::vector<std::string>& comments) {
  std::string out;
  if (scenario.recordingVersion)
    out += "recording " + std::to_string(*scenario.recordingVersion) + "\n";
  WriteStructures(scenario, out);
  WriteResolutions(scenario, out);
  WriteSubscribers(scenario, out);
  for (size_t i = 0; i < scenario.messages.size(); ++i) {
    if (i < comments.size() && !comments[i].empty()) out += "# " + comments[i] + "\n";
    WriteMessage(scenario, scenario.messages[i], out);
  }
  return out;
}

}  // namespace scenarios
