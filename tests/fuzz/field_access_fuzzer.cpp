// Fuzzes field access by path: each input builds structure types with field tables (nested
// levels, the eight leaf types, unknown types, odd names, unregistered nested types), a
// message laid out by them, a Variant and a path, then reads the path. Out-of-bounds reads
// are left to AddressSanitizer; the result and what the Variant holds are checked here.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "access/field_access.h"
#include "access/variant_values.h"
#include "bridge/corvid_root.h"
#include "corvid/corvid.h"
#include "platform/testing.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using corvid::FieldDescriptor;
using zel::char16;
using Text16 = std::basic_string<char16>;

constexpr uint32_t kPointer = sizeof(void*);
// Fields of type 0 start at offset 16, so even a type without fields gives a message long enough
// for the table pointer and the type id that BuildMessage writes.
constexpr uint32_t kHeaderSize = 16;  // table pointer and type id of the top-level structure
constexpr uint32_t kTopLevelType = 0x1000;
constexpr uint32_t kUnregisteredNestedType = 0xC0DE;

// Names as bytes, and the path segments that spell them.
struct NameChoice {
  // Null for the entry that stands for a field without a name; AppendGuided then has to use the id
  // form.
  const char* bytes;
  // Null for the entry with the long name; NameSegment answers kLongSegment for it.
  const char16* segment;
};
// Must stay above kNames, which keeps its c_str() pointer: within one file, objects are
// initialized in the order they are defined.
const std::string kLongName(100, 'n');
const Text16 kLongSegment(100, 'n');
// The byte 0xE9 spells U+00E9 in code page 1252, while 0xE3 0x81 0x82 spells U+3042 in UTF-8, so
// the code page drawn for the run decides which of the two names fits its segment. Entries such as
// "0x4:1" look like id forms, and "x.y" contains the separator that Build puts between segments.
const NameChoice kNames[] = {
    {"", u""},       {"a", u"a"},     {"b", u"b"},         {"Header", u"Header"},
    {"0x", u"0x"},   {"0x4", u"0x4"}, {"0x4:1", u"0x4:1"}, {"0x2:", u"0x2:"},
    {"0xG", u"0xG"}, {"x.y", u"x.y"}, {"\xE9", u"\xE9"},   {"\xE3\x81\x82", u"\x3042"},
    {"?", u"?"},     {"end", u"end"}, {nullptr, u"null"},  {kLongName.c_str(), nullptr},
};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

// The surrogate halves are drawn one by one, so a path can hold unpaired ones. Zero is left out
// because the path is passed on through c_str() and would end there.
const char16 kSegmentCharacters[] = {'0',    'x',    'X',    ':',    'a',    'F',    'g',
                                     '.',    'n',    '4',    '2',    0x00E9, 0x3042, 0xD800,
                                     0xDC00, 0xFFFF, 0x0080, 0x20AC, '?'};

// The fuzz input's own Corvid root: FindStructureDescriptor answers from a table.
struct Answer {
  // May be null even where result is 0, and may be set where result is kNotFound, since Register
  // draws the two separately.
  const corvid::StructureDescriptor* descriptor;
  int32_t result;
};
typedef std::map<uint32_t, Answer> Answers;
struct Root {
  corvid::CorvidObject record;  // first: what the walk is given
  const Answers* answers;
};

int32_t ZEL_CALL FindDescriptor(corvid::CorvidObject* self, const corvid::StructureDescriptor** out,
                                uint32_t typeId) {
  // The cast holds because record is the first member of Root; a CorvidObject that is not inside a
  // Root must never get this table.
  const Root* root = reinterpret_cast<const Root*>(self);
  // The caller has to clear its out pointer before each call. One left over from the level above
  // would stop the run here rather than pass for an answer.
  if (out == nullptr || *out != nullptr) __builtin_trap();
  auto found = root->answers->find(typeId);
  // An id that is not in the table leaves *out null, unlike a registered failure, which may still
  // write a descriptor.
  if (found == root->answers->end()) return zel::result::kNotFound;
  *out = found->second.descriptor;
  return found->second.result;
}

corvid::RootTable MakeRootTable() {
  corvid::RootTable table{};
  table.FindStructureDescriptor = &FindDescriptor;
  return table;
}
const corvid::RootTable kRootTable = MakeRootTable();

uint32_t ZEL_CALL TypeIdOf(const corvid::SerializedStructure* self) {
  uint32_t typeId = 0;
  // Copied bytewise from just behind the table pointer, where BuildMessage put the id; with 8-byte
  // pointers that is bytes 8 to 11.
  memcpy(&typeId, reinterpret_cast<const unsigned char*>(self) + kPointer, sizeof typeId);
  return typeId;
}
const corvid::StructureTable kStructureTable = {&TypeIdOf};

// MakeField casts a number from 0 to kUnregistered to this type, so the values must stay
// consecutive and kUnregistered last. A new kind also needs its case in MakeField and ExtentOf.
enum class Kind {
  kByte,
  kSequence,
  kUInt16,
  kInt32,
  kInt64,
  kUInt32,
  kChar16,
  kInline,
  kText,
  kUnknown,
  kNested,
  kUnregistered
};

struct Field {
  Kind kind;
  FieldDescriptor record;
  // Greater than the index of the type that owns the field, so nesting cannot form a cycle.
  uint32_t nestedIndex;  // kNested: the type it lies out
  size_t nameIndex;      // into kNames
};

struct StructureType {
  uint32_t id = 0;
  // Stays small: the deepest of four types reaches at most 10 * (40 + 3) + 4 = 434 bytes, the next
  // 4374, then 43774, and type 0 at most 437790. Sums of offsets therefore cannot overflow 32
  // bits.
  uint32_t size = 0;
  std::vector<Field> fields;
  // The records of fields in the same order, then the terminator; descriptor.fields points into
  // it, so it must not grow after BuildType.
  std::vector<FieldDescriptor> table;
  corvid::StructureDescriptor descriptor{};
};

// Everything one input builds; pointers into it stay valid while the walk runs.
class Scenario {
 public:
  explicit Scenario(FuzzedDataProvider& input) : input_(input) {
    root_.record.ownTable = &kRootTable;
    root_.record.systemTable = nullptr;
    // The root points at a member of this object, so a Scenario must stay where it was built; a
    // copy would still answer from the old table.
    root_.answers = &answers_;
    BuildTypes();
    BuildMessage();
  }

  corvid::CorvidObject* root() { return &root_.record; }
  const std::vector<StructureType>& types() const { return types_; }
  const void* message() const { return message_.data(); }

 private:
  void BuildTypes() {
    const size_t count = input_.ConsumeIntegralInRange<size_t>(1, 4);
    // Sized once, before anything takes an address: Register hands out pointers to the descriptors
    // inside these elements, and a later resize could leave them dangling.
    types_.resize(count);
    // The deepest types first, so a parent knows the size of what it holds inline.
    for (size_t k = count; k-- > 0;) BuildType(k);
    for (size_t k = 0; k < count; ++k) Register(types_[k]);
  }

  void BuildType(size_t k) {
    StructureType& type = types_[k];
    type.id = k == 0 ? kTopLevelType : corvid::kFirstNestedStructureType + static_cast<uint32_t>(k);
    uint32_t cursor = k == 0 ? kHeaderSize : 0;
    const size_t fieldCount = input_.ConsumeIntegralInRange<size_t>(0, 10);
    for (size_t i = 0; i < fieldCount; ++i) {
      Field field = MakeField(k);
      // The gap of 0 to 3 bytes makes unaligned fields. In type 0, a gap of 1 puts an int64 at 17
      // and moves the cursor to 25; a byte field with no gap then lies at 25.
      field.record.offset = cursor + input_.ConsumeIntegralInRange<uint32_t>(0, 3);
      cursor = field.record.offset + ExtentOf(field);
      type.fields.push_back(field);
    }
    // With a tail of 0, the last field of type 0 ends where the message ends, so reading one byte
    // too many leaves the buffer.
    type.size = cursor + input_.ConsumeIntegralInRange<uint32_t>(0, 4);
    for (const Field& field : type.fields) type.table.push_back(field.record);
    type.table.push_back(Terminator());
    // Taken after the last push_back, since a growing vector moves its elements.
    type.descriptor.fields = type.table.data();
  }

  // What a walk that compared the terminator would find: a name, a leaf type, a far offset.
  FieldDescriptor Terminator() {
    FieldDescriptor terminator{};
    terminator.type =
        input_.ConsumeBool() ? corvid::field_type::kInt32 : input_.ConsumeIntegral<uint32_t>();
    terminator.name = kNames[input_.ConsumeIntegralInRange<size_t>(0, kNameCount - 1)].bytes;
    terminator.flags = corvid::kTerminatorFlags;
    // 0x40000000 is 1 GiB, far beyond any message built here, so a read that used this offset
    // would not go unnoticed.
    terminator.offset = 0x40000000u;
    terminator.size = 0x40000000u;
    return terminator;
  }

  void Register(const StructureType& type) {
    // Leaves the top-level type out of the table one time in 16, so the very first lookup can end
    // in kNotFound.
    if (type.id == kTopLevelType && input_.ConsumeIntegralInRange<int>(0, 15) == 0) return;
    int32_t result = 0;
    switch (input_.ConsumeIntegralInRange<int>(0, 7)) {
      case 0:
        result = 1;
        break;
      case 1:
        result = zel::result::kNotFound;
        break;
      default:
        break;
    }
    const bool noDescriptor = input_.ConsumeIntegralInRange<int>(0, 15) == 0;
    answers_[type.id] = Answer{noDescriptor ? nullptr : &type.descriptor, result};
  }

  // Draws one field with its kind, name, flags and type id; BuildType adds the offset. The drawn
  // size is noise, except for kInline, where it is the real length.
  Field MakeField(size_t k) {
    Field field{};
    const bool deeper = k + 1 < types_.size();
    // One field in four is a nested structure while deeper types exist.
    Kind kind = deeper && input_.ConsumeIntegralInRange<int>(0, 3) == 0
                    ? Kind::kNested
                    : static_cast<Kind>(input_.ConsumeIntegralInRange<int>(
                          0, static_cast<int>(Kind::kUnregistered)));
    // The uniform draw can also give kNested. Without a deeper type the index range below would be
    // empty, so the field gets the unregistered id instead.
    if (kind == Kind::kNested && !deeper) kind = Kind::kUnregistered;
    field.kind = kind;
    field.nameIndex = input_.ConsumeIntegralInRange<size_t>(0, kNameCount - 1);
    field.record.name = kNames[field.nameIndex].bytes;
    field.record.flags = input_.ConsumeIntegral<uint32_t>();
    // A random value equal to the terminator mark would end the table at this field and hide the
    // fields after it.
    if (field.record.flags == corvid::kTerminatorFlags) field.record.flags = 0;
    field.record.size = input_.ConsumeIntegral<uint32_t>();
    namespace leaf = corvid::field_type;
    switch (kind) {
      case Kind::kByte:
        field.record.type = leaf::kUInt8;
        field.record.flags &= ~corvid::kSequenceFlag;
        break;
      case Kind::kSequence:
        field.record.type = leaf::kUInt8;
        // A byte and a sequence share the type id kUInt8; this flag alone tells a 1-byte value
        // from a pointer with a count.
        field.record.flags |= corvid::kSequenceFlag;
        break;
      case Kind::kUInt16:
        field.record.type = leaf::kUInt16;
        break;
      case Kind::kInt32:
        field.record.type = leaf::kInt32;
        break;
      case Kind::kInt64:
        field.record.type = leaf::kInt64;
        break;
      case Kind::kUInt32:
        field.record.type = leaf::kUInt32;
        break;
      case Kind::kChar16:
        field.record.type = leaf::kChar16;
        break;
      case Kind::kInline:
        field.record.type = leaf::kInlineBytes;
        field.record.size = input_.ConsumeIntegralInRange<uint32_t>(0, 40);
        break;
      case Kind::kText:
        field.record.type = leaf::kWideText;
        break;
      case Kind::kUnknown: {
        static const uint32_t kUnknownTypes[] = {0, 1, 7, 9, 15, 47, 49, 57, 65};
        // The bound 8 is the last index of the nine ids and has to follow any change to the list.
        field.record.type = kUnknownTypes[input_.ConsumeIntegralInRange<size_t>(0, 8)];
        break;
      }
      case Kind::kNested:
        // With four types and k = 1 this draws 2 or 3. The index is never 0, so adding it to
        // kFirstNestedStructureType gives exactly the id that BuildType assigned.
        field.nestedIndex = input_.ConsumeIntegralInRange<uint32_t>(
            static_cast<uint32_t>(k + 1), static_cast<uint32_t>(types_.size() - 1));
        field.record.type = corvid::kFirstNestedStructureType + field.nestedIndex;
        break;
      case Kind::kUnregistered:
        field.record.type = kUnregisteredNestedType;
        break;
    }
    return field;
  }

  uint32_t ExtentOf(const Field& field) const {
    switch (field.kind) {
      case Kind::kByte:
        return 1;
      case Kind::kUInt16:
      case Kind::kChar16:
        return 2;
      case Kind::kInt32:
      case Kind::kUInt32:
      case Kind::kUnknown:
        return 4;
      case Kind::kInt64:
        return 8;
      case Kind::kInline:
        return field.record.size;
      case Kind::kSequence:
      case Kind::kText:
        // The pointer is followed directly by a 32-bit count, without padding: 12 bytes where
        // pointers take 8.
        return kPointer + 4;
      case Kind::kNested:
        // Right only once the nested type has been built, which is why BuildTypes works from the
        // last index down.
        return types_[field.nestedIndex].size;
      case Kind::kUnregistered:
        return 8;
    }
    return 0;
  }

  void BuildMessage() {
    message_.resize(types_[0].size);
    // A few bytes of the input, repeated, fill the fields; the rest of the input stays for
    // the pointers, the Variant and the path.
    const std::vector<uint8_t> noise =
        input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(0, 16));
    // Three noise bytes fill offset 4 with noise[1], for example. Empty noise leaves the zeros
    // from resize.
    for (size_t i = 0; !noise.empty() && i < message_.size(); ++i) {
      message_[i] = noise[i % noise.size()];
    }
    const corvid::StructureTable* table = &kStructureTable;
    // Header and pointers go in after the noise. The other way round, noise would overwrite them
    // and the walk would follow wild addresses.
    memcpy(message_.data(), &table, sizeof table);
    memcpy(message_.data() + kPointer, &kTopLevelType, sizeof kTopLevelType);
    WritePointers(types_[0], 0);
  }

  // The pointer fields of a structure at base and of the structures nested in it.
  void WritePointers(const StructureType& type, uint32_t base) {
    for (const Field& field : type.fields) {
      // Offsets count from the start of their own structure: a text at offset 3 in a structure
      // nested at 20 lies at 23 in the message.
      const uint32_t at = base + field.record.offset;
      switch (field.kind) {
        case Kind::kSequence:
          WriteSequence(at);
          break;
        case Kind::kText:
          WriteText(at);
          break;
        case Kind::kNested:
          // A type used by several fields is visited once for each place, so every copy gets
          // pointers of its own. The recursion ends because nestedIndex grows at each level.
          WritePointers(types_[field.nestedIndex], at);
          break;
        default:
          break;
      }
    }
  }

  void WriteSequence(uint32_t at) {
    const uint8_t* pointer = nullptr;
    uint32_t count = 0;
    switch (input_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0:  // a real block of count bytes
        // Each block is a separate heap allocation owned by bytes_, which lets AddressSanitizer
        // see its exact end and keeps the address valid when bytes_ grows.
        bytes_.push_back(std::make_unique<std::vector<uint8_t>>(
            input_.ConsumeBytes<uint8_t>(input_.ConsumeIntegralInRange<size_t>(1, 64))));
        pointer = bytes_.back()->data();
        // Taken from the vector and not from the drawn length, because ConsumeBytes returns fewer
        // bytes when the input runs short.
        count = static_cast<uint32_t>(bytes_.back()->size());
        break;
      case 1:  // count 0: the pointer must not be read
        pointer = reinterpret_cast<const uint8_t*>(uintptr_t{1});
        break;
      case 2:
        // A null pointer with any count, so a reader that looks at the count alone would crash.
        count = input_.ConsumeIntegral<uint32_t>();
        break;
      default:
        break;
    }
    Put(at, pointer);
    Put(at + kPointer, count);
  }

  // A real text of exactly its length, or a null pointer with any length.
  void WriteText(uint32_t at) {
    const char16* pointer = nullptr;
    uint32_t length = input_.ConsumeIntegral<uint32_t>();
    if (input_.ConsumeBool()) {
      auto text =
          std::make_unique<std::vector<char16>>(input_.ConsumeIntegralInRange<size_t>(1, 40));
      // Zero units can occur inside the text and none is added at the end, so the length is the
      // one thing that bounds it.
      for (char16& unit : *text) unit = input_.ConsumeIntegral<uint16_t>();
      pointer = text->data();
      length = static_cast<uint32_t>(text->size());
      texts_.push_back(std::move(text));
    }
    Put(at, pointer);
    Put(at + kPointer, length);
  }

  template <class T>
  void Put(uint32_t at, const T& value) {
    // Guards the fuzzer's own layout: a mistake in ExtentOf stops here instead of looking like a
    // fault of the walk. The copy is bytewise because at may be unaligned.
    if (at + sizeof value > message_.size()) __builtin_trap();
    memcpy(message_.data() + at, &value, sizeof value);
  }

  // Shared with PathBuilder and the entry point. Each draw uses up input, so reordering draws
  // changes what a saved input builds.
  FuzzedDataProvider& input_;
  Answers answers_;
  Root root_;
  std::vector<StructureType> types_;
  std::vector<unsigned char> message_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> bytes_;
  std::vector<std::unique_ptr<std::vector<char16>>> texts_;
};

// Appends the zeros, then lower-case hex digits: 0x42 with two leading zeros becomes "0042".
void AppendHex(Text16& path, uint32_t value, int leadingZeros) {
  path.append(static_cast<size_t>(leadingZeros), '0');
  char digits[16];
  const int length = snprintf(digits, sizeof digits, "%x", static_cast<unsigned>(value));
  for (int i = 0; i < length; ++i) path += static_cast<char16>(digits[i]);
}

// Paths of up to 6 segments. A guided segment names a field of the structure reached so
// far, by name or by id form, so that nested levels are reached; the others are noise.
class PathBuilder {
 public:
  PathBuilder(FuzzedDataProvider& input, const std::vector<StructureType>& types)
      : input_(input), types_(types) {}

  Text16 Build() {
    Text16 path;
    // Tracks what the builder knows, not what the walk does: a noise segment may happen to name a
    // real field, yet current still becomes -1.
    int current = 0;  // the type reached so far; -1 once the path left the known types
    const size_t segments = input_.ConsumeIntegralInRange<size_t>(1, 6);
    for (size_t s = 0; s < segments; ++s) {
      if (s != 0) path += '.';
      const bool last = s + 1 == segments;
      switch (input_.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
          path += NameSegment(input_.ConsumeIntegralInRange<size_t>(0, kNameCount - 1));
          current = -1;
          break;
        case 1:
          AppendIdForm(path);
          current = -1;
          break;
        case 2:
          AppendCharacters(path);
          current = -1;
          break;
        case 3:
          path.append(input_.ConsumeIntegralInRange<size_t>(60, 3000),
                      input_.ConsumeBool() ? char16{'a'} : char16{0x3042});
          current = -1;
          break;
        default:
          current = AppendGuided(path, current, last);
          break;
      }
    }
    return path;
  }

 private:
  static Text16 NameSegment(size_t index) {
    return kNames[index].segment == nullptr ? kLongSegment : Text16(kNames[index].segment);
  }

  // A field of the current type, mostly a nested one before the last segment; returns the
  // type it leads to, or -1.
  int AppendGuided(Text16& path, int current, bool last) {
    // Adds no characters, so the path gets an empty segment here: "a" followed by two such
    // segments reads "a..".
    if (current < 0 || types_[current].fields.empty()) return -1;
    const std::vector<Field>& fields = types_[current].fields;
    size_t chosen = input_.ConsumeIntegralInRange<size_t>(0, fields.size() - 1);
    if (!last && input_.ConsumeIntegralInRange<int>(0, 3) != 0) {
      for (size_t i = 0; i < fields.size(); ++i) {
        // Searches from the chosen field and wraps round: with 5 fields and chosen 3, the order is
        // 3, 4, 0, 1, 2. If none is nested, the first choice stands.
        const size_t candidate = (chosen + i) % fields.size();
        if (fields[candidate].kind == Kind::kNested) {
          chosen = candidate;
          break;
        }
      }
    }
    const Field& field = fields[chosen];
    // Names can repeat within a type, so a name may also fit another field than the chosen one;
    // the type returned below is then just an expectation.
    if (input_.ConsumeBool() && kNames[field.nameIndex].bytes != nullptr) {
      path += NameSegment(field.nameIndex);
    } else {
      uint32_t index = 0;
      // Counts the earlier fields with the same type id. For ids 4, 17, 4 and chosen 2 the index
      // is 1 and the segment "0x4:1". Bytes and sequences count together, as they share an id.
      for (size_t i = 0; i < chosen; ++i) index += fields[i].record.type == field.record.type;
      path += u"0x";
      AppendHex(path, field.record.type, input_.ConsumeIntegralInRange<int>(0, 2));
      path += ':';
      AppendHex(path, index, 0);
    }
    return field.kind == Kind::kNested ? static_cast<int>(field.nestedIndex) : -1;
  }

  void AppendIdForm(Text16& path) {
    static const uint32_t kTypes[] = {0, 2, 3, 4, 5, 6, 17, 48, 56, 66, 67, 68, 69, 0xC0DE};
    path += u"0x";
    AppendHex(path, kTypes[input_.ConsumeIntegralInRange<size_t>(0, 13)],
              input_.ConsumeIntegralInRange<int>(0, 9));
    // The index is optional, so both "0x42" and "0x42:1" are produced, each number with up to nine
    // leading zeros.
    if (input_.ConsumeBool()) {
      path += ':';
      AppendHex(path, input_.ConsumeIntegralInRange<uint32_t>(0, 3),
                input_.ConsumeIntegralInRange<int>(0, 9));
    }
  }

  void AppendCharacters(Text16& path) {
    const size_t length = input_.ConsumeIntegralInRange<size_t>(0, 8);
    for (size_t i = 0; i < length; ++i) {
      path += kSegmentCharacters[input_.ConsumeIntegralInRange<size_t>(
          0, sizeof kSegmentCharacters / sizeof kSegmentCharacters[0] - 1)];
    }
  }

  FuzzedDataProvider& input_;
  const std::vector<StructureType>& types_;
};

// The caller's Variant before the call: any of the tags the walk may store, or Empty.
void PrepareVariant(FuzzedDataProvider& input, zel::Variant& variant) {
  // Clears any padding too, so the later memcmp compares defined bytes. Draws 0 and 5 leave the
  // Variant in this state.
  memset(&variant, 0, sizeof variant);
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 1:
      hdcorvid::SetInt32(variant, input.ConsumeIntegral<int32_t>());
      break;
    case 2:
      hdcorvid::SetInt64(variant, input.ConsumeIntegral<int64_t>());
      break;
    case 3:
      hdcorvid::SetWideString(variant, zel::wstring_t(u"an old text"));
      break;
    case 4: {
      const uint8_t old[] = {1, 2, 3, 4};
      hdcorvid::SetByteArray(
          variant, zel::ByteVector(old, input.ConsumeIntegralInRange<uint32_t>(0, 4), nullptr));
      break;
    }
    default:
      break;
  }
}

// Asked after a successful read that changed the Variant; a walk that learns to store another tag
// needs it listed here.
bool IsStoredTag(zel::VariantTag stored) {
  namespace tag = zel::variant_tag;
  return stored == tag::kInt32 || stored == tag::kInt64 || stored == tag::kWideString ||
         stored == tag::kByteArray;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  zel::platform::testing::SetAnsiCodePage(input.ConsumeBool() ? 1252 : 65001);
  Scenario scenario(input);
  hdcorvid::SetCorvidRootPointer(input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr
                                                                               : scenario.root());
  // Drawn apart from the global root above, so either can be null while the other is set.
  corvid::CorvidObject* viewRoot =
      input.ConsumeIntegralInRange<int>(0, 15) == 0 ? nullptr : scenario.root();
  zel::Variant value;
  PrepareVariant(input, value);
  zel::Variant before;
  // A byte image for comparison that shares whatever value points to, so value alone is passed to
  // DestroyVariant.
  memcpy(&before, &value, sizeof before);
  const uint64_t failingAllocation = input.ConsumeIntegralInRange<int>(0, 7) == 0
                                         ? input.ConsumeIntegralInRange<uint64_t>(1, 3)
                                         : 0;
  const Text16 path = PathBuilder(input, scenario.types()).Build();

  // Armed last, when the scenario, the old Variant and the path have made their allocations, and
  // switched off straight after the call, so the failure falls within the read.
  zel::platform::testing::FailHeapAllocation(failingAllocation);
  const zel::ResultCode result =
      hdcorvid::ReadFieldByPath(viewRoot, scenario.message(), path.c_str(), &value);
  zel::platform::testing::FailHeapAllocation(0);

  const bool unchanged = memcmp(&value, &before, sizeof value) == 0;
  switch (result) {
    case zel::result::kNoError:
      // Success may leave the bytes as they were, for instance when the field holds the same int32
      // as before; if they changed, the tag must be one the walk stores.
      if (!unchanged && !IsStoredTag(value.tag)) __builtin_trap();
      break;
    case zel::result::kUnspecifiedError:
    case zel::result::kOutOfMemory:
    case zel::result::kUnknownException:  // a text that could not be built: a bad cast
      // A failed read must leave the caller's Variant exactly as it was, byte for byte.
      if (!unchanged) __builtin_trap();
      break;
    default:
      // Any other code counts as a finding, so a new result of ReadFieldByPath needs a case above.
      __builtin_trap();
  }
  // These two results are accepted only when a failing allocation was planned; without one, even a
  // text that could not be built stops the run.
  if ((result == zel::result::kOutOfMemory || result == zel::result::kUnknownException) &&
      failingAllocation == 0) {
    __builtin_trap();
  }
  hdcorvid::DestroyVariant(value);
  // The global root points into scenario, which ends with this function; without the reset it
  // would dangle until the next input sets it.
  hdcorvid::SetCorvidRootPointer(nullptr);
  return 0;
}
