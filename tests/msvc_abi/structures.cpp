/*
 * Builds one sample Order message and the run-time descriptions needed to walk it. Each descriptor
 * points to a field list ended by kTerminator, and a nested structure is named by its type id,
 * which kStructures maps to the next descriptor: Order leads to Header, Header to Inner. MakeOrder
 * fills the matching packed data, whose pointers refer to constant arrays here, so the returned
 * copy stays valid.
 */
#include "structures.h"

#include <stddef.h>

#include "freestanding.h"

namespace structures {
namespace {

namespace type = corvid::field_type;

// The parameters put flags and size last so that plain fields can omit them; the record itself
// stores flags before offset.
constexpr corvid::FieldDescriptor Field(uint32_t fieldType, const char* name, uint32_t offset,
                                        uint32_t flags = 0, uint32_t size = 0) {
  return corvid::FieldDescriptor{fieldType, name, flags, offset, size, {}};
}

// Named and typed like a field, so that a walk that compared the terminator would find it.
constexpr corvid::FieldDescriptor kTerminator =
    Field(type::kInt32, "terminator", 0, corvid::kTerminatorFlags);

// The unnamed byte has no record, so the list starts at offset 1 with deep, and label follows at
// 3.
const corvid::FieldDescriptor kInnerFields[] = {
    Field(type::kUInt16, "deep", offsetof(InnerData, deep)),
    Field(type::kWideText, "label", offsetof(InnerData, label)),
    kTerminator,
};

// With packing, serial lies at offset 6, straight after the two bytes of flags.
const corvid::FieldDescriptor kHeaderFields[] = {
    Field(type::kInt32, "id", offsetof(HeaderData, id)),
    Field(type::kUInt16, "flags", offsetof(HeaderData, flags)),
    Field(type::kInt32, "serial", offsetof(HeaderData, serial)),
    Field(kInnerType, "Inner", offsetof(HeaderData, inner)),
    kTerminator,
};

// Sequences and wide texts are described by the offset of their pointer; the count or length
// behind it has no record. Only raw passes a size, because its bytes lie inside the structure.
const corvid::FieldDescriptor kOrderFields[] = {
    Field(type::kUInt8, "small", offsetof(OrderData, small)),
    Field(type::kUInt8, "payload", offsetof(OrderData, payload), corvid::kSequenceFlag),
    Field(type::kUInt16, "port", offsetof(OrderData, port)),
    Field(type::kInt32, "count", offsetof(OrderData, count)),
    Field(type::kInt64, "big", offsetof(OrderData, big)),
    Field(type::kUInt32, "mask", offsetof(OrderData, mask)),
    Field(type::kChar16, "letter", offsetof(OrderData, letter)),
    Field(type::kInlineBytes, "raw", offsetof(OrderData, raw), 0, sizeof(OrderData::raw)),
    Field(type::kWideText, "name", offsetof(OrderData, name)),
    Field(type::kWideText, "title", offsetof(OrderData, title)),
    Field(type::kUInt8, "empty", offsetof(OrderData, empty), corvid::kSequenceFlag),
    Field(7, "odd", offsetof(OrderData, odd)),  // a type code that is no leaf
    Field(kHeaderType, "Header", offsetof(OrderData, header)),
    kTerminator,
};

const corvid::StructureDescriptor kInner = {{}, kInnerFields};
const corvid::StructureDescriptor kHeader = {{}, kHeaderFields};
const corvid::StructureDescriptor kOrder = {{}, kOrderFields};

uint32_t ZEL_CALL OrderTypeId(const corvid::SerializedStructure*) {
  return kOrderType;
}
const corvid::StructureTable kOrderTable = {&OrderTypeId};

// The embedded null makes a reader that stops at a terminator see one character of kName instead
// of three.
const uint8_t kPayload[] = {0x09, 0x08, 0x07};
const wchar_t kName[] = L"a\0b";
const wchar_t kTitle[] = L"Gr\u00fc\u00dfe \"quoted\"";
const wchar_t kLabel[] = L"label";

}  // namespace

const mini::StructureEntry kStructures[3] = {
    {kOrderType, &kOrder},
    {kHeaderType, &kHeader},
    {kInnerType, &kInner},
};

// Several values sit where a wrong width or sign shows: big cut to 32 bits would read 2, and mask
// taken as signed would read -1.
OrderData MakeOrder() {
  OrderData order{};
  order.table = &kOrderTable;
  order.small = 0xFF;
  order.payload = kPayload;
  order.payloadCount = sizeof kPayload;
  order.port = 8080;
  order.count = 1234;
  order.big = 0x100000002;
  order.mask = 0xFFFFFFFFu;
  order.letter = 0x3042;
  const uint8_t raw[] = {1, 2, 3, 4, 5};
  memcpy(order.raw, raw, sizeof raw);
  order.name = kName;
  order.nameLength = 3;
  order.title = kTitle;
  // Leaves out the closing null: 15 array elements give a length of 14.
  order.titleLength = sizeof kTitle / sizeof kTitle[0] - 1;
  order.empty = nullptr;
  order.emptyCount = 0;
  order.odd = 7;
  order.header.id = 1001;
  order.header.flags = 0x11;
  order.header.serial = 4242;
  order.header.inner.deep = 0xBEEF;
  order.header.inner.label = kLabel;
  order.header.inner.labelLength = 5;
  return order;
}

}  // namespace structures
