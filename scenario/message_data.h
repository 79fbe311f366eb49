// A message's serialized structure as the scenario describes it: where each field of each
// structure type lies, and the structure and the bytes and texts its fields point to.
#pragma once

#include <stdint.h>

#include <list>
#include <optional>
#include <vector>

#include "scenario/scenario.h"
#include "sim/structures.h"

namespace scenarios {

// Where each field lies. Every structure begins with the table pointer and type id that a
// message's structure needs, nested ones too, so any type can be either.
struct Layout {
  std::vector<std::vector<uint32_t>> offsets;  // per structure, per field
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> alignments;
};

// Structures refer only to structures defined before them.
Layout LayOut(const Scenario& scenario);

// A message's serialized structure and the bytes and texts its fields point to.
class MessageData {
 public:
  MessageData(const Scenario& scenario, const Layout& layout, const MessageDef& message);

  const void* data() const { return structure_ ? structure_->data() : nullptr; }

 private:
  void Write(const Scenario& scenario, const Layout& layout, size_t structure,
             const FieldValue& value);

  std::optional<sim::SerializedStructure> structure_;
  std::list<std::vector<uint8_t>> bytes_;  // lists: the elements never move
  std::list<Text16> texts_;
};

}  // namespace scenarios
