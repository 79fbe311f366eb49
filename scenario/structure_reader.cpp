/*
 * Turns the lines of a struct block into a StructureDef at the end of the scenario's list. A
 * struct line appends the definition and each field line adds to the last one in the list, so the
 * struct line has to come first. A field's type is tried as a readable name, an inline size, an
 * earlier structure's name and last a numeric code. Nesting reaches only structures before the
 * current one, so none can contain itself, directly or through others.
 */
#include "scenario/structure_reader.h"

#include <map>
#include <utility>

namespace scenarios::parsing {

namespace {

constexpr uint32_t kSequenceFlag = 0x20;
// From this code on, TypeCode looks for a structure above with that type id, and Nested refuses a
// structure whose id is lower.
constexpr uint32_t kFirstNestedType = 66;
constexpr uint32_t kMaxInlineSize = 65536;
// Two pointer widths: 16 bytes in a 64-bit build, 8 in a 32-bit one, so the lowest offset a
// scenario may give depends on the build.
constexpr uint32_t kStructureHeader = 2 * sizeof(void*);
constexpr uint32_t kMaxFieldOffset = 1u << 20;

// The readable type names and what they stand for.
const std::map<std::string, std::pair<FieldKind, uint32_t>>& NamedTypes() {
  static const std::map<std::string, std::pair<FieldKind, uint32_t>> named = {
      {"uint8", {FieldKind::kUInt8, 2}},    {"bytes", {FieldKind::kBytes, 2}},
      {"uint16", {FieldKind::kUInt16, 3}},  {"int32", {FieldKind::kInt32, 4}},
      {"int64", {FieldKind::kInt64, 5}},    {"uint32", {FieldKind::kUInt32, 6}},
      {"char16", {FieldKind::kChar16, 17}}, {"text", {FieldKind::kText, 56}}};
  return named;
}

}  // namespace

// struct NAME TYPE-ID
void StructureReader::Struct(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 3, 3, "struct NAME TYPE-ID");
  StructureDef structure{Name(args[1], "a structure name", state_.line), 0, {}};
  structure.typeId = Unsigned32(args[2], "a structure's type id", state_.line);
  // FieldType tries the readable names first, so a structure named uint8 could never be reached,
  // and one named 70 would hide type code 70.
  if (NamedTypes().count(structure.name) != 0 || ReadInteger(structure.name)) {
    state_.Fail("a structure cannot be named like a type: " + structure.name);
  }
  for (const StructureDef& other : state_.scenario.structures) {
    if (other.name == structure.name) state_.Fail("structure " + other.name + " is defined twice");
    if (other.typeId == structure.typeId) {
      state_.Fail("structures " + other.name + " and " + structure.name + " share a type id");
    }
  }
  state_.scenario.structures.push_back(structure);
  state_.block = Block::kStruct;
}

// field NAME TYPE [seq] [at OFFSET]
void StructureReader::Field(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 3, 6, "field NAME TYPE [seq] [at OFFSET]");
  StructureDef& structure = state_.scenario.structures.back();
  FieldDef field{
      Name(args[1], "a field name", state_.line), FieldKind::kOpaque, 0, 0, 0, 0, std::nullopt};
  if (field.name.find('.') != std::string::npos) state_.Fail("a field name cannot hold a '.'");
  for (const FieldDef& other : structure.fields) {
    if (other.name == field.name) state_.Fail("field \"" + field.name + "\" is defined twice");
  }
  FieldType(args[2], &field);
  size_t next = 3;
  if (args.size() > next && !args[next].quoted && args[next].written == "seq") {
    field.flags = kSequenceFlag;
    // uint8 seq and bytes come out the same: kBytes, type 2, with the sequence flag.
    if (field.kind == FieldKind::kUInt8) field.kind = FieldKind::kBytes;
    ++next;
  }
  if (args.size() > next) Placement(args, next, &field);
  structure.fields.push_back(field);
}

// at OFFSET, after the type and seq
void StructureReader::Placement(const std::vector<Token>& args, size_t at, FieldDef* field) {
  // For "field a int32 at 24" the index is 3 and the line has 5 tokens; with seq before it, 4 and
  // 6.
  if (args[at].quoted || args[at].written != "at" || args.size() != at + 2) {
    state_.Fail("after the type only seq may follow, then at OFFSET");
  }
  const uint32_t offset = Unsigned32(args[at + 1], "a field's offset", state_.line);
  if (offset > kMaxFieldOffset) state_.Fail("a field's offset is at most 1048576");
  // A field without an offset keeps 0, which this check stops any written offset from being.
  if (offset < kStructureHeader) {
    state_.Fail("a field's offset must not fall in the " + std::to_string(kStructureHeader) +
                " bytes of the structure's table pointer and type id");
  }
  field->offset = offset;
}

void StructureReader::FieldType(const Token& token, FieldDef* field) {
  const auto& named = NamedTypes();
  const std::string& word = token.written;
  // A quoted word skips the readable names, the inline form and the type codes, so it can only
  // name a structure.
  auto found = token.quoted ? named.end() : named.find(word);
  if (found != named.end()) {
    field->kind = found->second.first;
    field->type = found->second.second;
    if (field->kind == FieldKind::kBytes) field->flags = kSequenceFlag;
    return;
  }
  const size_t colon = word.find(':');
  if (!token.quoted && colon != std::string::npos) {
    const std::string head = word.substr(0, colon);
    if (head != "inline" && head != "48") {
      state_.Fail("only inline fields (inline:N or 48:N) have a size");
    }
    Token size{word.substr(colon + 1), {}, false};
    field->size = Unsigned32(size, "an inline field's size", state_.line);
    if (field->size > kMaxInlineSize) state_.Fail("an inline field holds at most 65536 bytes");
    field->kind = FieldKind::kInline;
    field->type = 48;
    return;
  }
  // The last entry is the structure being defined, so the bound leaves it out. The struct line has
  // already added it, which keeps size() - 1 from wrapping.
  for (size_t i = 0; i < state_.scenario.structures.size() - 1; ++i) {
    if (state_.scenario.structures[i].name == Name(token, "a type", state_.line)) {
      return Nested(i, field);
    }
  }
  if (token.quoted || !ReadInteger(word)) {
    state_.Fail("unknown type " + word +
                " (uint8, bytes, uint16, int32, int64, uint32, char16, inline:N, text, a "
                "type code, or a structure defined above)");
  }
  TypeCode(Unsigned32(token, "a type code", state_.line), field);
}

void StructureReader::TypeCode(uint32_t code, FieldDef* field) {
  static const std::map<uint32_t, FieldKind> kinds = {
      {2, FieldKind::kUInt8}, {3, FieldKind::kUInt16}, {4, FieldKind::kInt32},
      {5, FieldKind::kInt64}, {6, FieldKind::kUInt32}, {17, FieldKind::kChar16},
      {56, FieldKind::kText}};
  if (code == 48) state_.Fail("type 48 needs its size: 48:N or inline:N");
  if (code >= kFirstNestedType) {
    for (size_t i = 0; i < state_.scenario.structures.size() - 1; ++i) {
      if (state_.scenario.structures[i].typeId == code) return Nested(i, field);
    }
    state_.Fail("no structure above has the type id " + std::to_string(code));
  }
  auto found = kinds.find(code);
  // A code below 66 without an entry is kept with kind kOpaque. That holds even if a structure
  // above has it as its type id, since only codes from 66 on are looked up there.
  field->kind = found == kinds.end() ? FieldKind::kOpaque : found->second;
  field->type = code;
}

void StructureReader::Nested(size_t index, FieldDef* field) {
  const StructureDef& nested = state_.scenario.structures[index];
  if (nested.typeId < kFirstNestedType) {
    state_.Fail("structure " + nested.name + " is nested, so its type id must be 66 or more");
  }
  field->kind = FieldKind::kNested;
  field->type = nested.typeId;
  // An index stays good when a later struct line makes the vector reallocate; a pointer to the
  // structure would not.
  field->nested = index;
}

}  // namespace scenarios::parsing
