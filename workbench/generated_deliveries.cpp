#include "workbench/generated_deliveries.h"

#include <limits.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>

#include "scenario/report.h"
#include "scenario/scenario_writer.h"
#include "workbench/run_seed.h"

namespace workbench {
namespace {

using namespace scenarios;

// The stream of the run's seed the generated values are drawn from.
constexpr uint64_t kGenerationStream = 0x46555A5A00000000ull;
constexpr size_t kLongText = 32768;  // UTF-16 units: 64 KiB
constexpr size_t kLongBytes = 100000;
constexpr size_t kLargeProperty = 65536;
constexpr size_t kManyChildren = 1000;
// The type ids of the generated structure types are taken from here upward, past any of the
// author's.
constexpr uint32_t kFirstGeneratedTypeId = 0x7F000000u;

// A field reached from a message's structure: its indexes level by level, and its path.
struct FieldPath {
  std::vector<size_t> fields;
  std::string name;
  FieldKind kind;
  uint32_t size;  // of an inline field
};

void CollectFields(const Scenario& scenario, size_t structure, const FieldPath& above,
                   std::vector<FieldPath>& into) {
  const std::vector<FieldDef>& fields = scenario.structures[structure].fields;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldPath path = above;
    path.fields.push_back(i);
    path.name += (path.name.empty() ? "" : ".") + fields[i].name;
    path.kind = fields[i].kind;
    path.size = fields[i].size;
    into.push_back(path);
    if (fields[i].kind == FieldKind::kNested) CollectFields(scenario, fields[i].nested, path, into);
  }
}

std::vector<FieldPath> FieldsOf(const Scenario& scenario, size_t structure) {
  std::vector<FieldPath> paths;
  CollectFields(scenario, structure, {}, paths);
  return paths;
}

bool StartsWith(const std::vector<size_t>& fields, const std::vector<size_t>& prefix) {
  return fields.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), fields.begin());
}

int64_t SignExtended(uint64_t bits, unsigned width) {
  if (width == 64) return static_cast<int64_t>(bits);
  const uint64_t sign = uint64_t{1} << (width - 1);
  bits &= (sign << 1) - 1;
  return static_cast<int64_t>((bits ^ sign) - sign);
}

// One value a leaf is set to, with its words.
struct EdgeValue {
  FieldValue value;
  std::string what;
};

class Generator {
 public:
  Generator(const Scenario& authored, uint64_t seed, unsigned batch)
      : choices_(seed, kGenerationStream + batch), authored_(authored) {
    made_.scenario = authored;
    made_.scenario.messages.clear();
    for (SubscriberDef& subscriber : made_.scenario.subscribers) {
      for (Action& action : subscriber.actions) action.expected.reset();
    }
    for (const StructureDef& structure : authored.structures) {
      usedIds_.insert(structure.typeId);
      usedNames_.insert(structure.name);
    }
  }

  GeneratedScenario Make(unsigned count, bool combinationsOnly) {
    FromKeys();
    for (size_t i = 0; i < authored_.messages.size(); ++i) FromMessage(i);
    if (combinationsOnly) {
      const size_t variants = made_.generated.size();
      AddCombinations(variants + count);
      made_.generated.erase(made_.generated.begin(),
                            made_.generated.begin() + static_cast<ptrdiff_t>(variants));
    } else {
      if (made_.generated.size() > count) made_.generated.resize(count);
      AddCombinations(count);
    }
    for (const GeneratedMessage& generated : made_.generated) {
      made_.scenario.messages.push_back(generated.message);
    }
    return std::move(made_);
  }

 private:
  void Add(MessageDef message, std::optional<size_t> from, const std::string& what) {
    message.expectedResult.reset();
    message.idle.clear();
    made_.generated.push_back({std::move(message), from, what});
  }

  MessageDef Base(size_t index) const {
    MessageDef message = authored_.messages[index];
    message.expectedResult.reset();
    message.idle.clear();
    return message;
  }

  void FromMessage(size_t index) {
    const MessageDef& message = authored_.messages[index];
    if (message.structure) FromFields(index);
    FromObject(index);
  }

  void FromFields(size_t index) {
    const size_t structure = *authored_.messages[index].structure;
    for (const FieldPath& path : FieldsOf(made_.scenario, structure)) {
      Missing(index, path);
      if (path.kind == FieldKind::kNested || path.kind == FieldKind::kOpaque) continue;
      OtherType(index, path);
      for (EdgeValue& edge : EdgeValues(path)) {
        MessageDef message = Base(index);
        SetValue(message, std::move(edge.value));
        Add(std::move(message), index, edge.what);
      }
    }
    MessageDef message = Base(index);
    message.structure.reset();
    message.values.clear();
    Add(std::move(message), index, "no message data");
  }

  void Missing(size_t index, const FieldPath& path) {
    MessageDef message = Base(index);
    message.structure = Edited(*message.structure, path.fields, [](StructureDef& copy, size_t at) {
      copy.fields.erase(copy.fields.begin() + static_cast<ptrdiff_t>(at));
    });
    std::vector<FieldValue> kept;
    for (FieldValue& value : message.values) {
      if (StartsWith(value.fields, path.fields)) continue;
      const size_t level = path.fields.size() - 1;
      const std::vector<size_t> above(path.fields.begin(), path.fields.end() - 1);
      if (StartsWith(value.fields, above) && value.fields[level] > path.fields[level]) {
        --value.fields[level];
      }
      kept.push_back(std::move(value));
    }
    message.values = std::move(kept);
    Add(std::move(message), index, "field " + path.name + " missing");
  }

  void OtherType(size_t index, const FieldPath& path) {
    const bool toText = path.kind != FieldKind::kText;
    MessageDef message = Base(index);
    message.structure =
        Edited(*message.structure, path.fields, [toText](StructureDef& copy, size_t at) {
          FieldDef& field = copy.fields[at];
          field.kind = toText ? FieldKind::kText : FieldKind::kInt32;
          field.type = toText ? 56 : 4;
          field.flags = 0;
          field.size = 0;
        });
    message.values.erase(
        std::remove_if(message.values.begin(), message.values.end(),
                       [&](const FieldValue& value) { return value.fields == path.fields; }),
        message.values.end());
    Add(std::move(message), index,
        "field " + path.name + " of another type: " + (toText ? "text" : "int32"));
  }

  // A copy of the structure, and of each one above the field on its path, with edit applied
  // to the field's structure at the field's index; the new structure's index.
  size_t Edited(size_t structure, const std::vector<size_t>& path,
                const std::function<void(StructureDef&, size_t)>& edit) {
    StructureDef copy = made_.scenario.structures[structure];
    if (path.size() == 1) {
      edit(copy, path[0]);
    } else {
      FieldDef& nested = copy.fields[path[0]];
      nested.nested =
          Edited(nested.nested, std::vector<size_t>(path.begin() + 1, path.end()), edit);
      nested.type = made_.scenario.structures[nested.nested].typeId;
    }
    copy.name = FreshName(copy.name);
    copy.typeId = FreshTypeId();
    made_.scenario.structures.push_back(std::move(copy));
    return made_.scenario.structures.size() - 1;
  }

  std::string FreshName(const std::string& base) {
    for (unsigned n = 1;; ++n) {
      std::string name = base + "~" + std::to_string(n);
      if (usedNames_.insert(name).second) return name;
    }
  }

  uint32_t FreshTypeId() {
    while (!usedIds_.insert(nextTypeId_).second) ++nextTypeId_;
    return nextTypeId_++;
  }

  static void SetValue(MessageDef& message, FieldValue value) {
    for (FieldValue& existing : message.values) {
      if (existing.fields != value.fields) continue;
      existing = std::move(value);
      return;
    }
    message.values.push_back(std::move(value));
  }

  std::vector<EdgeValue> EdgeValues(const FieldPath& path) {
    std::vector<EdgeValue> edges;
    auto number = [&](int64_t value, const std::string& words) {
      FieldValue field;
      field.fields = path.fields;
      field.number = value;
      edges.push_back({field, path.name + " = " + words});
    };
    auto text = [&](Text16 value, const std::string& words) {
      FieldValue field;
      field.fields = path.fields;
      field.text = std::move(value);
      edges.push_back({field, path.name + ": " + words});
    };
    auto bytes = [&](std::vector<uint8_t> value, const std::string& words) {
      FieldValue field;
      field.fields = path.fields;
      field.bytes = std::move(value);
      edges.push_back({field, path.name + ": " + words});
    };
    switch (path.kind) {
      case FieldKind::kUInt8:
        number(0, "0");
        number(SignExtended(0xFF, 8), "0xff");
        break;
      case FieldKind::kUInt16:
        number(0, "0");
        number(SignExtended(0xFFFF, 16), "0xffff");
        break;
      case FieldKind::kChar16:
        number(0, "0");
        number(SignExtended(0xD800, 16), "0xd800 (a lone surrogate)");
        number(SignExtended(0xFFFF, 16), "0xffff");
        break;
      case FieldKind::kInt32:
      case FieldKind::kUInt32:
        number(0, "0");
        number(-1, "-1 (0xffffffff)");
        number(INT32_MIN, "INT32_MIN (0x80000000)");
        number(INT32_MAX, "INT32_MAX");
        break;
      case FieldKind::kInt64:
        number(0, "0");
        number(-1, "-1");
        number(INT64_MIN, "INT64_MIN");
        number(INT64_MAX, "INT64_MAX");
        break;
      case FieldKind::kText:
        text({}, "empty text");
        text(LongText(), std::to_string(kLongText) + " characters");
        text({'a', 0, 'b', 0}, "text with embedded NULs");
        text({0xD800, 'x'}, "text with a lone surrogate");
        break;
      case FieldKind::kBytes:
        bytes({}, "0 bytes");
        bytes(SomeBytes(kLongBytes), std::to_string(kLongBytes) + " bytes");
        break;
      case FieldKind::kInline:
        bytes({}, "all bytes 0");
        bytes(std::vector<uint8_t>(path.size, 0xFF), "all bytes 0xff");
        break;
      default:
        break;
    }
    return edges;
  }

  // The edge values but the long ones, which each leaf meets alone.
  std::vector<EdgeValue> SmallEdgeValues(const FieldPath& path) {
    if (path.kind == FieldKind::kText) {
      FieldValue empty, nuls;
      empty.fields = nuls.fields = path.fields;
      nuls.text = {'a', 0, 'b', 0};
      return {{empty, path.name + ": empty text"}, {nuls, path.name + ": text with embedded NULs"}};
    }
    if (path.kind == FieldKind::kBytes) {
      FieldValue empty;
      empty.fields = path.fields;
      return {{empty, path.name + ": 0 bytes"}};
    }
    return EdgeValues(path);
  }

  Text16 LongText() {
    Text16 text(kLongText, u'a');
    for (zel::char16& unit : text) unit = static_cast<zel::char16>(0x21 + choices_.Below(0x5E));
    return text;
  }

  std::vector<uint8_t> SomeBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(choices_.Below(256));
    return bytes;
  }

  void FromObject(size_t index) {
    const MessageDef& message = authored_.messages[index];
    if (!message.objectNode) return;
    MessageDef without = Base(index);
    without.objectNode.reset();
    without.properties.clear();
    without.children.clear();
    Add(std::move(without), index, "no message object");
    FromProperties(index);
    if (!message.children.empty()) {
      MessageDef none = Base(index);
      none.children.clear();
      Add(std::move(none), index, "a message object with no children");
    }
    MessageDef many = Base(index);
    many.children.clear();
    for (size_t i = 0; i < kManyChildren; ++i) {
      many.children.push_back({"child " + std::to_string(i + 1), i % 2 == 1});
    }
    Add(std::move(many), index,
        "a message object with " + std::to_string(kManyChildren) + " children");
  }

  // The ids of the message's own properties, those the built-in subscribers read and those
  // the Corvid root resolves names to.
  std::vector<uint32_t> PropertyIds(const MessageDef& message) const {
    std::set<uint32_t> ids;
    for (const PropertyDef& property : message.properties) ids.insert(property.id);
    for (const SubscriberDef& subscriber : authored_.subscribers) {
      for (const Action& action : subscriber.actions) {
        if (action.kind == Action::kReadPropertyById) ids.insert(action.number);
      }
    }
    for (const ResolutionDef& resolution : authored_.resolutions) ids.insert(resolution.propertyId);
    return {ids.begin(), ids.end()};
  }

  void FromProperties(size_t index) {
    const std::vector<uint32_t> ids = PropertyIds(authored_.messages[index]);
    if (!authored_.messages[index].properties.empty()) {
      MessageDef missing = Base(index);
      missing.properties.clear();
      Add(std::move(missing), index, "context properties missing");
    }
    if (ids.empty()) return;
    MessageDef empty = Base(index), large = Base(index);
    empty.properties.clear();
    large.properties.clear();
    for (uint32_t id : ids) {
      empty.properties.push_back({id, {}});
      large.properties.push_back({id, SomeBytes(kLargeProperty)});
    }
    Add(std::move(empty), index, "context properties empty");
    Add(std::move(large), index,
        "context properties of " + std::to_string(kLargeProperty) + " bytes each");
  }

  // A message of the key's class as the author wrote one, with the key's id; no data when the
  // author sends none of the class.
  MessageDef OfClass(uint32_t messageClass, uint32_t messageId, std::optional<size_t>* from) const {
    MessageDef message{0, messageClass, messageId, std::nullopt, {}, std::nullopt, {}, {}, {}, {}};
    for (size_t i = 0; i < authored_.messages.size(); ++i) {
      if (authored_.messages[i].messageClass != messageClass) continue;
      message = Base(i);
      message.messageId = messageId;
      *from = i;
      break;
    }
    return message;
  }

  void FromKeys() {
    std::set<std::pair<uint32_t, uint32_t>> sent, subscribed;
    for (const MessageDef& message : authored_.messages) {
      sent.insert({message.messageClass, message.messageId});
    }
    std::set<uint32_t> classes;
    for (const SubscriberDef& subscriber : authored_.subscribers) {
      for (const MessageKeyDef& key : subscriber.keys) {
        classes.insert(key.messageClass);
        if (!subscribed.insert({key.messageClass, key.messageId}).second) continue;
        if (sent.count({key.messageClass, key.messageId}) != 0) continue;
        std::optional<size_t> from;
        MessageDef message = OfClass(key.messageClass, key.messageId, &from);
        Add(std::move(message), from,
            KeyText({key.messageClass, key.messageId}) + ", subscribed to by " + subscriber.name +
                ", never sent by the scenario");
      }
    }
    for (uint32_t messageClass : classes) FromUnsubscribedId(messageClass, sent, subscribed);
  }

  void FromUnsubscribedId(uint32_t messageClass,
                          const std::set<std::pair<uint32_t, uint32_t>>& sent,
                          const std::set<std::pair<uint32_t, uint32_t>>& subscribed) {
    uint32_t id = 0;
    for (const auto& key : sent) {
      if (key.first == messageClass) id = std::max(id, key.second);
    }
    for (const auto& key : subscribed) {
      if (key.first == messageClass) id = std::max(id, key.second);
    }
    if (id == UINT32_MAX) return;
    std::optional<size_t> from;
    MessageDef message = OfClass(messageClass, id + 1, &from);
    Add(std::move(message), from,
        KeyText({messageClass, id + 1}) + ", an id of a subscribed class nobody subscribed to");
  }

  // Up to count: a variant made above with one more leaf of its structure at an edge, both
  // drawn from the seed.
  void AddCombinations(unsigned count) {
    const size_t made = made_.generated.size();
    std::vector<size_t> withData;
    for (size_t i = 0; i < made; ++i) {
      const MessageDef& message = made_.generated[i].message;
      if (message.structure && HasLeaf(*message.structure) && !IsLarge(message)) {
        withData.push_back(i);
      }
    }
    if (withData.empty()) return;
    while (made_.generated.size() < count) {
      const GeneratedMessage& base =
          made_.generated[withData[choices_.Below(static_cast<uint32_t>(withData.size()))]];
      std::vector<FieldPath> leaves = Leaves(*base.message.structure);
      const FieldPath& leaf = leaves[choices_.Below(static_cast<uint32_t>(leaves.size()))];
      std::vector<EdgeValue> edges = SmallEdgeValues(leaf);
      EdgeValue& edge = edges[choices_.Below(static_cast<uint32_t>(edges.size()))];
      GeneratedMessage combined = base;
      SetValue(combined.message, std::move(edge.value));
      combined.what += ", and " + edge.what;
      made_.generated.push_back(std::move(combined));
    }
  }

  std::vector<FieldPath> Leaves(size_t structure) const {
    std::vector<FieldPath> leaves;
    for (FieldPath& path : FieldsOf(made_.scenario, structure)) {
      if (path.kind != FieldKind::kNested && path.kind != FieldKind::kOpaque) {
        leaves.push_back(std::move(path));
      }
    }
    return leaves;
  }

  // A base that holds a long value or many parts: combinations stay small, so that the count
  // asked for costs the time of its deliveries.
  static bool IsLarge(const MessageDef& message) {
    for (const FieldValue& value : message.values) {
      if (value.bytes.size() > 256 || value.text.size() > 256) return true;
    }
    size_t propertyBytes = 0;
    for (const PropertyDef& property : message.properties) propertyBytes += property.bytes.size();
    return propertyBytes > 256 || message.children.size() > 16;
  }

  bool HasLeaf(size_t structure) const { return !Leaves(structure).empty(); }

  SeededChoices choices_;
  const Scenario& authored_;
  GeneratedScenario made_;
  std::set<uint32_t> usedIds_;
  std::set<std::string> usedNames_;
  uint32_t nextTypeId_ = kFirstGeneratedTypeId;
};

}  // namespace

GeneratedScenario GenerateDeliveries(const Scenario& authored, uint64_t seed, unsigned count,
                                     unsigned batch) {
  return Generator(authored, seed, batch).Make(count, batch != 0);
}

std::string WriteGenerated(const Scenario& authored, const GeneratedScenario& made) {
  Scenario whole = made.scenario;
  whole.messages = authored.messages;
  std::vector<std::string> comments(authored.messages.size());
  for (const GeneratedMessage& generated : made.generated) {
    whole.messages.push_back(generated.message);
    std::string from = "generated";
    if (generated.from) {
      from +=
          " from the message of line " + std::to_string(authored.messages[*generated.from].line);
    }
    comments.push_back(from + ": " + generated.what);
  }
  return WriteScenario(whole, comments);
}

}  // namespace workbench
