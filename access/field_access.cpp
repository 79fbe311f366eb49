#include "access/field_access.h"

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

#include "access/variant_values.h"
#include "bridge/corvid_calls.h"
#include "bridge/corvid_root.h"
#include "module/boundary.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/standard_exceptions.h"
#include "zel/rtl/memory/heap.h"
#include "zel/system/platform.h"

namespace hdcorvid {
namespace {

using corvid::FieldDescriptor;
using zel::char16;
using zel::ResultCode;
namespace field_type = corvid::field_type;

// A path segment: the characters between two dots, or the path's ends.
struct Segment {
  const char16* begin;
  size_t length;

  const char16* end() const { return begin + length; }
};

// Type part and index part of a segment in id form.
struct FieldId {
  uint32_t type;
  uint32_t index;
};

bool HexDigitValue(char16 character, uint32_t* value) {
  if (character >= '0' && character <= '9') {
    *value = static_cast<uint32_t>(character - '0');
  } else if (character >= 'a' && character <= 'f') {
    *value = static_cast<uint32_t>(character - 'a' + 10);
  } else if (character >= 'A' && character <= 'F') {
    *value = static_cast<uint32_t>(character - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

// An empty part is 0; leading zeros do not count towards the 8 digits a 32-bit value holds.
bool ParseHexPart(const char16* begin, const char16* end, uint32_t* value) {
  uint32_t result = 0;
  int significantDigits = 0;
  for (const char16* at = begin; at != end; ++at) {
    uint32_t digit = 0;
    if (!HexDigitValue(*at, &digit)) return false;
    if (result == 0 && digit == 0) continue;
    if (++significantDigits > 8) return false;
    result = (result << 4) | digit;
  }
  *value = result;
  return true;
}

// "0x<type>[:<index>]"; any other character (a second ':' included) means a plain name.
bool ParseIdForm(const Segment& segment, FieldId* id) {
  if (segment.length < 2 || segment.begin[0] != '0' || segment.begin[1] != 'x') return false;
  const char16* const typeBegin = segment.begin + 2;
  const char16* typeEnd = typeBegin;
  while (typeEnd != segment.end() && *typeEnd != ':') ++typeEnd;
  id->index = 0;
  if (!ParseHexPart(typeBegin, typeEnd, &id->type)) return false;
  return typeEnd == segment.end() || ParseHexPart(typeEnd + 1, segment.end(), &id->index);
}

// At most one block from the process heap, given back when the holder goes.
class HeapBuffer {
 public:
  HeapBuffer() = default;
  HeapBuffer(const HeapBuffer&) = delete;
  HeapBuffer& operator=(const HeapBuffer&) = delete;
  ~HeapBuffer() {
    if (block_ != nullptr) zel::FreeBlock(nullptr, block_);
  }

  char* Allocate(size_t size) {
    block_ = zel::AllocateBlock(nullptr, size);
    return static_cast<char*>(block_);
  }

 private:
  void* block_ = nullptr;
};

// A segment converted to the ANSI code page. Short names stay in the inline buffer; the
// buffer is sized from the converted length, so multibyte forms convert whole.
class AnsiName {
 public:
  explicit AnsiName(const Segment& segment) {
    if (segment.length == 0) {
      valid_ = true;
      return;
    }
    if (segment.length > static_cast<size_t>(INT_MAX)) return;
    const int sourceLength = static_cast<int>(segment.length);
    const int needed = zel::platform::WideToAnsi(segment.begin, sourceLength, nullptr, 0);
    if (needed <= 0) return;
    const size_t size = static_cast<size_t>(needed) + 1;
    char* const target = size <= sizeof inline_ ? inline_ : heap_.Allocate(size);
    const int written = zel::platform::WideToAnsi(segment.begin, sourceLength, target, needed);
    if (written != needed) return;
    target[written] = '\0';
    bytes_ = target;
    length_ = static_cast<size_t>(written);
    valid_ = true;
  }
  AnsiName(const AnsiName&) = delete;
  AnsiName& operator=(const AnsiName&) = delete;

  // Byte for byte, the record's terminator included; a null record name matches nothing.
  bool Matches(const char* recordName) const {
    if (!valid_ || recordName == nullptr) return false;
    for (size_t i = 0; i < length_; ++i) {
      if (recordName[i] != bytes_[i]) return false;  // also stops at the record's NUL
    }
    return recordName[length_] == '\0';
  }

 private:
  char inline_[64];
  HeapBuffer heap_;
  const char* bytes_ = "";
  size_t length_ = 0;
  bool valid_ = false;  // false: the segment matches by id form only
};

// The walk of one field table; the terminator is never compared.
const FieldDescriptor* FindRecord(const FieldDescriptor* first, const AnsiName& name,
                                  const FieldId* id) {
  uint32_t sameType = 0;
  for (const FieldDescriptor* record = first; record->flags != corvid::kTerminatorFlags; ++record) {
    if (name.Matches(record->name)) return record;
    if (id != nullptr && record->type == id->type) {
      if (sameType == id->index) return record;
      ++sameType;
    }
  }
  return nullptr;
}

// The top-level table, through the module-wide root; the call's result is not examined.
const FieldDescriptor* TopLevelTable(const void* messageData) {
  corvid::CorvidObject* const root = CorvidRootPointer();
  const auto* structure = static_cast<const corvid::SerializedStructure*>(messageData);
  if (root == nullptr || structure->table == nullptr) return nullptr;
  const corvid::StructureDescriptor* descriptor = nullptr;
  corvid_calls::FindStructureDescriptor(root, &descriptor,
                                        corvid_calls::GetStructureTypeId(structure));
  return descriptor == nullptr ? nullptr : descriptor->fields;
}

// A nested structure's table: its type id is the enclosing record's type.
const FieldDescriptor* NestedTable(corvid::CorvidObject* root, const FieldDescriptor& enclosing) {
  if (root == nullptr) return nullptr;
  const corvid::StructureDescriptor* descriptor = nullptr;
  if (corvid_calls::FindStructureDescriptor(root, &descriptor, enclosing.type) != 0 ||
      descriptor == nullptr) {
    return nullptr;
  }
  return descriptor->fields;
}

const FieldDescriptor* LookUp(corvid::CorvidObject* root, const FieldDescriptor* enclosing,
                              const Segment& segment, const void* structure) {
  const FieldDescriptor* const table =
      enclosing == nullptr ? TopLevelTable(structure) : NestedTable(root, *enclosing);
  if (table == nullptr) return nullptr;
  FieldId id{};
  const bool idForm = ParseIdForm(segment, &id);
  const AnsiName name(segment);
  return FindRecord(table, name, idForm ? &id : nullptr);
}

// Fields may lie at any offset: every read goes through memcpy.
template <class T>
T Load(const unsigned char* at) {
  T value;
  memcpy(&value, at, sizeof value);
  return value;
}

ResultCode StoreBytes(const uint8_t* bytes, uint32_t count, zel::Variant& value) {
  ByteVector vector(bytes, count, nullptr);
  StoreByteArray(value, vector);
  return zel::result::kNoError;
}

// Pointer, then one pointer further the count; count 0 never reads the pointer's bytes.
ResultCode StoreSequence(const unsigned char* at, zel::Variant& value) {
  const auto* bytes = Load<const uint8_t*>(at);
  const auto count = Load<uint32_t>(at + sizeof(void*));
  if (count != 0 && bytes == nullptr) return zel::result::kUnspecifiedError;
  return StoreBytes(count == 0 ? nullptr : bytes, count, value);
}

// Any failure to build the text is a bad cast; a null pointer gives the empty string.
zel::wstring_t BuildText(const char16* characters, uint32_t length) {
  zel::wstring_t text;
  if (characters == nullptr) return text;
  if (length > zel::wstring_t::kMaxSize) throw zel::BadCast();
  try {
    text.append(characters, length);
  } catch (const std::bad_alloc&) {
    throw zel::BadCast();
  }
  return text;
}

// Pointer, then one pointer further the length in characters.
ResultCode StoreText(const unsigned char* at, zel::Variant& value) {
  zel::wstring_t text = BuildText(Load<const char16*>(at), Load<uint32_t>(at + sizeof(void*)));
  StoreWideString(value, text);
  return zel::result::kNoError;
}

ResultCode ReadLeaf(const FieldDescriptor& record, const unsigned char* structure,
                    zel::Variant& value) {
  const unsigned char* const at = structure + record.offset;
  switch (record.type) {
    case field_type::kUInt8:
      if ((record.flags & corvid::kSequenceFlag) != 0) return StoreSequence(at, value);
      SetInt32(value, Load<uint8_t>(at));
      return zel::result::kNoError;
    case field_type::kUInt16:
    case field_type::kChar16:
      SetInt32(value, Load<uint16_t>(at));
      return zel::result::kNoError;
    case field_type::kInt32:
    case field_type::kUInt32:
      SetInt32(value, Load<int32_t>(at));
      return zel::result::kNoError;
    case field_type::kInt64:
      SetInt64(value, static_cast<int64_t>(static_cast<uint64_t>(Load<uint32_t>(at)) |
                                           static_cast<uint64_t>(Load<uint32_t>(at + 4)) << 32));
      return zel::result::kNoError;
    case field_type::kInlineBytes:
      return StoreBytes(at, record.size, value);
    case field_type::kWideText:
      return StoreText(at, value);
    default:
      return zel::result::kUnspecifiedError;
  }
}

// The segment that starts at begin, up to the next '.' or the path's end.
Segment SegmentAt(const char16* begin) {
  const char16* end = begin;
  while (*end != '.' && *end != 0) ++end;
  return Segment{begin, static_cast<size_t>(end - begin)};
}

ResultCode WalkPath(corvid::CorvidObject* root, const void* messageData, const char16* path,
                    zel::Variant& value) {
  const auto* structure = static_cast<const unsigned char*>(messageData);
  const FieldDescriptor* enclosing = nullptr;
  for (Segment segment = SegmentAt(path);; segment = SegmentAt(segment.end() + 1)) {
    const FieldDescriptor* const record = LookUp(root, enclosing, segment, structure);
    if (*segment.end() == 0) {
      return record == nullptr ? zel::result::kUnspecifiedError
                               : ReadLeaf(*record, structure, value);
    }
    if (record == nullptr || record->type < corvid::kFirstNestedStructureType) {
      return zel::result::kNoError;
    }
    structure += record->offset;
    enclosing = record;
  }
}

}  // namespace

ResultCode ReadFieldByPath(corvid::CorvidObject* root, const void* messageData, const char16* path,
                           zel::Variant* value) noexcept {
  if (messageData == nullptr || path == nullptr) return zel::result::kUnspecifiedError;
  if (value == nullptr) return zel::result::kInvalidArgument;
  return AtBoundary([&] { return WalkPath(root, messageData, path, *value); }, MappedResult{});
}

}  // namespace hdcorvid
