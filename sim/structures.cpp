/*
 * Builds structure blocks and field tables in the memory layout that a Corvid message receiver
 * reads. A block starts with a table pointer and a type id, and the table's function reads that id
 * back from the block.
 */
#include "sim/structures.h"

namespace sim {
namespace {

uint32_t ZEL_CALL TypeIdAfterTable(const corvid::SerializedStructure* self) {
  uint32_t typeId = 0;
  // With 8-byte pointers this reads bytes 8 to 11, where the constructor put the id.
  memcpy(&typeId, reinterpret_cast<const unsigned char*>(self) + sizeof(void*), sizeof typeId);
  return typeId;
}

const corvid::StructureTable kStructureTable = {&TypeIdAfterTable};

corvid::FieldDescriptor Record(const FieldDefinition& field) {
  corvid::FieldDescriptor record{};
  record.type = field.type;
  record.name = field.name;
  record.flags = field.flags;
  record.offset = field.offset;
  record.size = field.size;
  return record;
}

}  // namespace

// A smaller size is raised to the header's, so both writes below fit.
SerializedStructure::SerializedStructure(uint32_t typeId, size_t size)
    : bytes_(size < kStructureHeaderSize ? kStructureHeaderSize : size) {
  Put(0, &kStructureTable);
  Put(sizeof(void*), typeId);
}

void SerializedStructure::PutBytes(size_t offset, const void* bytes, size_t count) {
  // Subtracting avoids the overflow that offset + count could have. In 16 bytes, offset 12 with
  // count 8 throws, as 8 exceeds the 4 left.
  if (offset > bytes_.size() || count > bytes_.size() - offset) {
    throw std::out_of_range("outside the structure");
  }
  // An empty vector may pass a null pointer, which memcpy must not get even for 0 bytes.
  if (count != 0) memcpy(bytes_.data() + offset, bytes, count);
}

StructureType::StructureType(const std::vector<FieldDefinition>& fields) {
  for (const FieldDefinition& field : fields) records_.push_back(Record(field));
  corvid::FieldDescriptor terminator = Record({4, "end", 20});
  terminator.flags = corvid::kTerminatorFlags;
  records_.push_back(terminator);
  // Taken after the last push_back, since growth moves the records.
  descriptor_.fields = records_.data();
}

}  // namespace sim
