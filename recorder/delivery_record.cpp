#include "recorder/delivery_record.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <functional>

#include "recorder/guarded_read.h"

namespace hdcorvid_recorder {
namespace {

constexpr uint32_t kPointer = sizeof(void*);
constexpr uint32_t kHeader = 2 * kPointer;
constexpr int kDeepestNesting = 8;
constexpr uint32_t kMostFields = 4096;
constexpr size_t kLongestName = 256;
constexpr uint32_t kMostContentBytes = 16u << 20;
constexpr uint32_t kLargestInline = 65536;
constexpr uint32_t kLargestOffset = 1u << 20;

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", value);
  return text;
}

std::string Result(int32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<uint32_t>(value));
  return text;
}

std::string ByteList(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// A quoted string of the scenario language.
std::string Quoted(const std::u16string& units) {
  std::string text = "\"";
  for (char16_t unit : units) {
    if (unit == u'"' || unit == u'\\') {
      text += '\\';
      text += static_cast<char>(unit);
    } else if (unit >= 0x20 && unit < 0x7f) {
      text += static_cast<char>(unit);
    } else {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      text += escape;
    }
  }
  return text + "\"";
}

std::string QuotedName(const std::string& name) {
  return Quoted(std::u16string(name.begin(), name.end()));
}

bool Printable(const std::string& name) {
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '.') return false;
  }
  return true;
}

// The names the fields are written under: their own where the language can address them,
// field#N (N their place in the table) for a name that is not printable ASCII, holds a dot or
// repeats an earlier one.
std::vector<std::string> WrittenNames(const RecordedType& type) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (size_t i = 0; i < type.fields.size(); ++i) {
    const std::string& own = type.fields[i].name;
    std::string name = Printable(own) && taken.count(own) == 0 ? own : "field#" + std::to_string(i);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

bool IsSequence(const RecordedField& field) {
  return (field.flags & corvid::kSequenceFlag) != 0;
}

// Bytes a field takes in its structure; nested structures by their own extent.
uint32_t Footprint(const RecordedField& field, const std::function<uint32_t(uint32_t)>& nested) {
  namespace type = corvid::field_type;
  switch (field.type) {
    case type::kUInt8:
      return IsSequence(field) ? 2 * kPointer : 1;
    case type::kUInt16:
    case type::kChar16:
      return 2;
    case type::kInt64:
      return 8;
    case type::kWideText:
      return 2 * kPointer;
    case type::kInlineBytes:
      return field.size;
    default:
      return field.type >= corvid::kFirstNestedStructureType ? nested(field.type) : 4;
  }
}

// Reads a NUL-terminated name of at most kLongestName bytes; false when it cannot be read.
bool ReadName(const char* from, std::string* name) {
  name->clear();
  for (size_t i = 0; i < kLongestName; ++i) {
    char c;
    if (!GuardedRead(from + i, &c)) return false;
    if (c == 0) return true;
    *name += c;
  }
  return true;
}

// Reads a descriptor's field table; a comment in type->note for what cannot be read.
void ReadFields(const corvid::StructureDescriptor* descriptor, RecordedType* type) {
  corvid::StructureDescriptor header;
  if (!GuardedRead(descriptor, &header)) {
    type->note = "# the descriptor of type " + Hex(type->typeId) + " cannot be read";
    return;
  }
  for (uint32_t i = 0; i < kMostFields; ++i) {
    corvid::FieldDescriptor record;
    if (!GuardedRead(header.fields + i, &record)) {
      type->note = "# the field table of type " + Hex(type->typeId) +
                   " cannot be read past record " + std::to_string(i);
      return;
    }
    if (record.flags == corvid::kTerminatorFlags) return;
    RecordedField field{record.type, record.flags, record.offset, record.size, {}};
    if (!ReadName(record.name, &field.name)) field.name = "field#" + std::to_string(i);
    type->fields.push_back(std::move(field));
  }
}

// The types a structure reaches, from its own type down through every nested one.
class TypeReader {
 public:
  TypeReader(TypeSource& source, TypeCatalog* types, std::vector<std::string>* notes)
      : source_(source), types_(types), notes_(notes) {}

  void Read(uint32_t typeId, int depth) {
    if (types_->count(typeId) != 0) return;
    if (depth > kDeepestNesting) {
      notes_->push_back("# type " + Hex(typeId) + " is nested deeper than " +
                        std::to_string(kDeepestNesting) + " levels: not recorded");
      return;
    }
    std::shared_ptr<const RecordedType> type = source_.Find(typeId);
    (*types_)[typeId] = type;
    if (!type->note.empty()) notes_->push_back(type->note);
    for (const RecordedField& field : type->fields) {
      if (field.type >= corvid::kFirstNestedStructureType) Read(field.type, depth + 1);
    }
  }

 private:
  TypeSource& source_;
  TypeCatalog* types_;
  std::vector<std::string>* notes_;
};

}  // namespace

std::string TypeName(uint32_t typeId) {
  return "type_" + Hex(typeId).substr(2);
}

void TypeSource::Note(uint32_t typeId, const corvid::StructureDescriptor* descriptor) {
  std::lock_guard<std::mutex> lock(mutex_);
  descriptors_.emplace(typeId, descriptor);
}

std::shared_ptr<const RecordedType> TypeSource::Find(uint32_t typeId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto known = types_.find(typeId); known != types_.end()) return known->second;
  auto type = std::make_shared<RecordedType>();
  type->typeId = typeId;
  const corvid::StructureDescriptor* descriptor = nullptr;
  if (auto noted = descriptors_.find(typeId); noted != descriptors_.end()) {
    descriptor = noted->second;
  } else if (root_ != nullptr) {
    const auto* table = static_cast<const corvid::RootTable*>(root_->ownTable);
    const int32_t found = table->FindStructureDescriptor(root_, &descriptor, typeId);
    if (found < 0) descriptor = nullptr;
    if (descriptor == nullptr) {
      type->note = "# Corvid has no descriptor of type " + Hex(typeId) + " (" + Result(found) +
                   "): recorded without fields";
    }
  }
  if (descriptor != nullptr) ReadFields(descriptor, type.get());
  types_[typeId] = type;
  return type;
}

uint64_t DeliveryRecord::NextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// Walks the structure's fields as their descriptors say, writing one set line per leaf.
class ValueWriter {
 public:
  ValueWriter(const TypeCatalog& types, const std::vector<uint8_t>& block, Redaction redaction,
              std::vector<std::string>* lines)
      : types_(types), block_(block), redaction_(redaction), lines_(lines) {}

  // A type nested in itself (a descriptor that says so) is left out, as its struct block
  // leaves that field out.
  void Write(uint32_t typeId, uint32_t base, const std::string& prefix, int depth) {
    auto type = types_.find(typeId);
    if (type == types_.end() || depth > kDeepestNesting || enclosing_.count(typeId) != 0) return;
    enclosing_.insert(typeId);
    const std::vector<std::string> names = WrittenNames(*type->second);
    for (size_t i = 0; i < type->second->fields.size(); ++i) {
      const RecordedField& field = type->second->fields[i];
      if (field.offset < kHeader || field.offset > kLargestOffset) continue;
      Leaf(field, base + field.offset, prefix + names[i], depth);
    }
    enclosing_.erase(typeId);
  }

 private:
  template <class T>
  bool At(uint32_t offset, T* value) const {
    if (offset > block_.size() || block_.size() - offset < sizeof(T)) return false;
    memcpy(value, block_.data() + offset, sizeof(T));
    return true;
  }

  void Number(const std::string& path, int64_t value) {
    if (redaction_ == Redaction::kAll) value = 0;
    if (value != 0) lines_->push_back("set " + QuotedName(path) + " " + std::to_string(value));
  }

  void Leaf(const RecordedField& field, uint32_t offset, const std::string& path, int depth) {
    namespace type = corvid::field_type;
    uint8_t u8;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    switch (field.type) {
      case type::kUInt8:
        if (IsSequence(field)) return Sequence(offset, path, 1);
        if (At(offset, &u8)) Number(path, u8);
        return;
      case type::kUInt16:
      case type::kChar16:
        if (At(offset, &u16)) Number(path, u16);
        return;
      case type::kInt32:
        if (At(offset, &i32)) Number(path, i32);
        return;
      case type::kUInt32:
        if (At(offset, &u32)) Number(path, u32);
        return;
      case type::kInt64:
        if (At(offset, &i64)) Number(path, i64);
        return;
      case type::kInlineBytes:
        return Inline(field, offset, path);
      case type::kWideText:
        return Sequence(offset, path, 2);
      default:
        if (field.type >= corvid::kFirstNestedStructureType) {
          Write(field.type, offset, path + ".", depth + 1);
        }
        return;
    }
  }

  void Inline(const RecordedField& field, uint32_t offset, const std::string& path) {
    if (field.size > kLargestInline || offset > block_.size() ||
        block_.size() - offset < field.size) {
      return;
    }
    std::vector<uint8_t> bytes(block_.begin() + offset, block_.begin() + offset + field.size);
    while (!bytes.empty() && bytes.back() == 0) bytes.pop_back();
    if (redaction_ != Redaction::kNone) bytes.assign(bytes.size(), 0);
    if (!bytes.empty() && redaction_ == Redaction::kNone) {
      lines_->push_back("set " + QuotedName(path) + ByteList(bytes.data(), bytes.size()));
    }
  }

  // A pointer and a count of units of unitSize bytes: bytes (1) or UTF-16 text (2).
  void Sequence(uint32_t offset, const std::string& path, uint32_t unitSize) {
    const void* pointer = nullptr;
    uint32_t count = 0;
    if (!At(offset, &pointer) || !At(offset + kPointer, &count) || count == 0) return;
    if (count > kMostContentBytes / unitSize) {
      lines_->push_back("# " + path + ": " + std::to_string(count) + " units, too long to record");
      return;
    }
    std::vector<uint8_t> content(static_cast<size_t>(count) * unitSize);
    if (!GuardedCopy(content.data(), pointer, content.size())) {
      lines_->push_back("# " + path + ": the " + std::to_string(count) +
                        " units it points to cannot be read");
      return;
    }
    if (unitSize == 1) {
      if (redaction_ != Redaction::kNone) content.assign(content.size(), 0);
      lines_->push_back("set " + QuotedName(path) + ByteList(content.data(), content.size()));
      return;
    }
    std::u16string text(count, u'x');
    if (redaction_ == Redaction::kNone) memcpy(&text[0], content.data(), content.size());
    lines_->push_back("set " + QuotedName(path) + " " + Quoted(text));
  }

  const TypeCatalog& types_;
  std::set<uint32_t> enclosing_;  // the types the field being written lies in
  const std::vector<uint8_t>& block_;
  Redaction redaction_;
  std::vector<std::string>* lines_;
};

void DeliveryRecord::CaptureData(TypeSource& source, const void* data, Redaction redaction) {
  hasData_ = true;
  const corvid::StructureTable* table = nullptr;
  uint32_t(ZEL_CALL * getTypeId)(const corvid::SerializedStructure*) = nullptr;
  if (!GuardedRead(data, &table) || !GuardedRead(&table->GetStructureTypeId, &getTypeId) ||
      getTypeId == nullptr) {
    hasData_ = false;
    values_.push_back("# the message's structure cannot be read: recorded without data");
    return;
  }
  typeId_ = getTypeId(static_cast<const corvid::SerializedStructure*>(data));
  TypeReader(source, &types_, &values_).Read(typeId_, 0);
  std::function<uint32_t(uint32_t)> extent = [&](uint32_t typeId) -> uint32_t {
    auto type = types_.find(typeId);
    uint32_t end = kHeader;
    if (type == types_.end()) return end;
    for (const RecordedField& field : type->second->fields) {
      if (field.offset > kLargestOffset) continue;
      const uint32_t size = field.type == typeId ? 0 : Footprint(field, extent);
      end = std::max(end, field.offset + std::min(size, kLargestOffset));
    }
    return end;
  };
  std::vector<uint8_t> block(extent(typeId_));
  if (!GuardedCopy(block.data(), data, block.size())) {
    values_.push_back("# the message's structure of " + std::to_string(block.size()) +
                      " bytes cannot be read whole: recorded without values");
    return;
  }
  ValueWriter(types_, block, redaction, &values_).Write(typeId_, 0, "", 0);
}

void DeliveryRecord::NoteProperty(uint32_t propertyId, const void* bytes, uint32_t size,
                                  Redaction redaction) {
  if (properties_.count(propertyId) != 0) return;
  std::vector<uint8_t> copy(size);
  if (!GuardedCopy(copy.data(), bytes, size)) return;
  if (redaction != Redaction::kNone) copy.assign(size, 0);
  properties_[propertyId] = std::move(copy);
}

void DeliveryRecord::NoteResolution(const zel::char16* name, uint32_t selector,
                                    uint32_t propertyId) {
  std::u16string text;
  for (size_t i = 0; i < kLongestName; ++i) {
    zel::char16 unit;
    if (!GuardedRead(name + i, &unit) || unit == 0) break;
    text += static_cast<char16_t>(unit);
  }
  resolutions_.push_back({text, selector, propertyId});
}

void DeliveryRecord::NoteChild(uint32_t position) {
  if (position > children_.size()) children_.resize(position);
}

void DeliveryRecord::NotePrepared(uint32_t position, bool prepared) {
  if (position == 0) return;
  NoteChild(position);
  children_[position - 1].prepared = prepared;
}

namespace {

// The struct block of typeId after those of the types nested in it, each once.
void TypeLines(const TypeCatalog& types, uint32_t typeId, std::set<uint32_t>* written,
               std::set<uint32_t>* pending, std::string* text) {
  auto type = types.find(typeId);
  if (type == types.end() || written->count(typeId) != 0 || pending->count(typeId) != 0) return;
  pending->insert(typeId);
  for (const RecordedField& field : type->second->fields) {
    if (field.type >= corvid::kFirstNestedStructureType) {
      TypeLines(types, field.type, written, pending, text);
    }
  }
  const std::vector<std::string> names = WrittenNames(*type->second);
  std::string lines = "struct " + TypeName(typeId) + " " + Hex(typeId) + "\n";
  for (size_t i = 0; i < type->second->fields.size(); ++i) {
    const RecordedField& field = type->second->fields[i];
    std::string kind;
    if (field.offset < kHeader || field.offset > kLargestOffset) {
      lines += "  # " + names[i] + " at " + Hex(field.offset) + ": outside what can be recorded\n";
      continue;
    }
    if (field.type == corvid::field_type::kInlineBytes) {
      if (field.size > kLargestInline) {
        lines += "  # " + names[i] + ": an inline field of " + std::to_string(field.size) +
                 " bytes is too large to record\n";
        continue;
      }
      kind = "48:" + std::to_string(field.size);
    } else if (field.type >= corvid::kFirstNestedStructureType) {
      if (written->count(field.type) == 0) {
        lines += "  # " + names[i] + ": type " + Hex(field.type) + " is not recorded\n";
        continue;
      }
      kind = TypeName(field.type);
    } else {
      kind = std::to_string(field.type);
    }
    if (IsSequence(field)) kind += " seq";
    lines += "  field " + QuotedName(names[i]) + " " + kind + " at " + Hex(field.offset) + "\n";
  }
  pending->erase(typeId);
  written->insert(typeId);
  *text += lines;
}

}  // namespace

std::string DeliveryRecord::Text(std::set<uint32_t>* written,
                                 std::set<std::pair<std::u16string, uint32_t>>* resolved) const {
  std::string text;
  std::set<uint32_t> pending;
  if (hasData_) TypeLines(types_, typeId_, written, &pending, &text);
  for (const RecordedResolution& resolution : resolutions_) {
    if (!resolved->insert({resolution.name, resolution.selector}).second) continue;
    text += "resolve " + Quoted(resolution.name) + " " + std::to_string(resolution.selector) + " " +
            Hex(resolution.propertyId) + "\n";
  }
  text += "message " + Hex(messageClass_) + " " + Hex(messageId_);
  if (hasData_ && written->count(typeId_) != 0) text += " " + TypeName(typeId_);
  text += "\n";
  for (const std::string& value : values_) text += "  " + value + "\n";
  if (hasObject_) {
    text += "  object message\n";
    for (const auto& [id, bytes] : properties_) {
      text += "  property " + Hex(id) + ByteList(bytes.data(), bytes.size()) + "\n";
    }
    for (size_t i = 0; i < children_.size(); ++i) {
      text += "  child child" + std::to_string(i + 1) + (children_[i].prepared ? " prepared" : "") +
              "\n";
    }
  }
  return text + "  expect " + Result(result_) + "\n";
}

}  // namespace hdcorvid_recorder
