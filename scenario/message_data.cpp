#include "scenario/message_data.h"

#include <algorithm>
#include <utility>

namespace scenarios {
namespace {

constexpr uint32_t kPointer = sizeof(void*);

uint32_t RoundUp(uint32_t value, uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Size and alignment of one field; fields are read with memcpy, so alignment only keeps
// the layout natural.
std::pair<uint32_t, uint32_t> Footprint(const FieldDef& field, const Layout& layout) {
  switch (field.kind) {
    case FieldKind::kUInt8:
      return {1, 1};
    case FieldKind::kUInt16:
    case FieldKind::kChar16:
      return {2, 2};
    case FieldKind::kInt64:
      return {8, 8};
    case FieldKind::kBytes:
    case FieldKind::kText:
      return {2 * kPointer, kPointer};  // pointer, then one pointer further a 32-bit count
    case FieldKind::kInline:
      return {field.size, 1};
    case FieldKind::kNested:
      return {layout.sizes[field.nested], layout.alignments[field.nested]};
    default:
      return {4, 4};
  }
}

}  // namespace

Layout LayOut(const Scenario& scenario) {
  Layout layout;
  for (const StructureDef& structure : scenario.structures) {
    uint32_t end = sim::kStructureHeaderSize, alignment = kPointer;
    std::vector<uint32_t> offsets;
    for (const FieldDef& field : structure.fields) {
      const auto [size, fieldAlignment] = Footprint(field, layout);
      const uint32_t offset = field.offset ? *field.offset : RoundUp(end, fieldAlignment);
      offsets.push_back(offset);
      end = std::max(end, offset + size);
      alignment = std::max(alignment, fieldAlignment);
    }
    layout.offsets.push_back(offsets);
    layout.sizes.push_back(RoundUp(end, alignment));
    layout.alignments.push_back(alignment);
  }
  return layout;
}

MessageData::MessageData(const Scenario& scenario, const Layout& layout,
                         const MessageDef& message) {
  if (!message.structure) return;
  const size_t index = *message.structure;
  structure_.emplace(scenario.structures[index].typeId, layout.sizes[index]);
  for (const FieldValue& value : message.values) Write(scenario, layout, index, value);
}

void MessageData::Write(const Scenario& scenario, const Layout& layout, size_t structure,
                        const FieldValue& value) {
  uint32_t offset = 0;
  const FieldDef* field = nullptr;
  for (size_t index : value.fields) {
    field = &scenario.structures[structure].fields[index];
    offset += layout.offsets[structure][index];
    if (field->kind == FieldKind::kNested) structure = field->nested;
  }
  sim::SerializedStructure& target = *structure_;
  switch (field->kind) {
    case FieldKind::kUInt8:
      return target.Put(offset, static_cast<uint8_t>(value.number));
    case FieldKind::kUInt16:
    case FieldKind::kChar16:
      return target.Put(offset, static_cast<uint16_t>(value.number));
    case FieldKind::kInt32:
    case FieldKind::kUInt32:
      return target.Put(offset, static_cast<uint32_t>(value.number));
    case FieldKind::kInt64:
      return target.Put(offset, static_cast<uint64_t>(value.number));
    case FieldKind::kInline:
      return target.PutBytes(offset, value.bytes);
    case FieldKind::kBytes: {
      const std::vector<uint8_t>& bytes = bytes_.emplace_back(value.bytes);
      target.Put(offset, bytes.data());
      return target.Put(offset + kPointer, static_cast<uint32_t>(bytes.size()));
    }
    case FieldKind::kText: {
      const Text16& text = texts_.emplace_back(value.text);
      target.Put(offset, text.c_str());
      return target.Put(offset + kPointer, static_cast<uint32_t>(text.size()));
    }
    default:
      return;  // the parser gives nested and opaque fields no value
  }
}

}  // namespace scenarios
