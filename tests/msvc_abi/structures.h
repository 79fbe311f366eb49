// The message structures: the serialized Order message as Corvid hands it to a receiver, and
// the run-time descriptions of its types. Packed, so that fields lie at odd offsets.
#pragma once

#include <stdint.h>

#include "corvid/corvid.h"
#include "mini_corvid.h"

namespace structures {

constexpr uint32_t kOrderType = 0x100;
constexpr uint32_t kHeaderType = 0x42;
constexpr uint32_t kInnerType = 0x43;

#pragma pack(push, 1)
struct InnerData {
  uint8_t unnamed;  // described by no record
  uint16_t deep;
  const wchar_t* label;
  uint32_t labelLength;
};

struct HeaderData {
  int32_t id;
  uint16_t flags;
  int32_t serial;  // the second 4-byte field: Header.0x4:1
  InnerData inner;
};

struct OrderData {
  const corvid::StructureTable* table;  // first word of every serialized structure
  uint8_t small;
  const uint8_t* payload;
  uint32_t payloadCount;
  uint16_t port;
  int32_t count;
  int64_t big;
  uint32_t mask;
  uint16_t letter;
  uint8_t raw[5];
  const wchar_t* name;
  uint32_t nameLength;
  const wchar_t* title;
  uint32_t titleLength;
  const uint8_t* empty;
  uint32_t emptyCount;
  uint32_t odd;
  HeaderData header;
};
#pragma pack(pop)

// The Order message with every field set.
OrderData MakeOrder();

// What FindStructureDescriptor knows.
extern const mini::StructureEntry kStructures[3];

}  // namespace structures
