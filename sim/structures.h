// Serialized structures and their run-time descriptions, as Corvid hands them to a message
// receiver: a block whose first word is the structure's table and whose type id lies in
// the word after it, and a field table ended by its terminator.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <stdexcept>
#include <vector>

#include "corvid/corvid.h"

namespace sim {

// Bytes of the table pointer and the type id at the start of every built structure.
constexpr uint32_t kStructureHeaderSize = 2 * sizeof(void*);

// A serialized structure in a heap block of exactly its size, so that a read past it
// faults under AddressSanitizer. Writing outside the block throws std::out_of_range.
class SerializedStructure {
 public:
  SerializedStructure(uint32_t typeId, size_t size);

  template <class T>
  void Put(size_t offset, const T& value) {
    PutBytes(offset, &value, sizeof value);
  }
  void PutBytes(size_t offset, const void* bytes, size_t count);
  void PutBytes(size_t offset, const std::vector<uint8_t>& bytes) {
    PutBytes(offset, bytes.data(), bytes.size());
  }

  const void* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

struct FieldDefinition {
  uint32_t type;
  const char* name;  // borrowed: must outlive the type
  uint32_t offset;
  uint32_t flags = 0;
  uint32_t size = 0;
};

// A field table as Corvid describes it. The terminator carries the name "end" and type 4,
// so a walk that compared it would find it.
class StructureType {
 public:
  explicit StructureType(const std::vector<FieldDefinition>& fields);
  StructureType(const StructureType&) = delete;
  StructureType& operator=(const StructureType&) = delete;

  const corvid::StructureDescriptor* descriptor() const { return &descriptor_; }

 private:
  std::vector<corvid::FieldDescriptor> records_;
  corvid::StructureDescriptor descriptor_{};
};

}  // namespace sim
