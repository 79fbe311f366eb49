// The Corvid framework as the module calls it: the object record, the shared
// system operation table, the own tables of the objects the module meets, the
// run-time structure descriptions and the receive procedure. Self-contained: needs only
// <stdint.h>, <stddef.h> and the SDK headers beside it.
//
// Every operation is ZEL_CALL. An own operation takes the object pointer first;
// a system operation takes the address of the record's second word first.
// Results are signed 32-bit, negative for failure, unless noted. The module calls these
// operations from host threads (creation, Subscribe, Unsubscribe, teardown) and from
// delivering Corvid threads, several at once; they must not let an exception out.
//
// Creation, in order: RequestModule("params.ppl"), MakeChildObject (the message receiver),
// WritePointerProperty of the receiver's context, then of its receive procedure, FinishCreation.
// Teardown, in order: RemoveMessageHandler of each class still subscribed, DisposeObject(receiver).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"

namespace corvid {

struct SystemTable;

// A Corvid object: first word its own operation table, second word the shared system table.
struct CorvidObject {
  const void* ownTable;
  const SystemTable* systemTable;
};
ZEL_PIN_32(sizeof(CorvidObject) == 8);

// What a system operation receives as its first argument.
typedef const SystemTable* const* SystemSelf;

inline SystemSelf SystemSelfOf(const CorvidObject* object) {
  return &object->systemTable;
}
inline CorvidObject* ObjectOfSystemSelf(SystemSelf self) {
  return reinterpret_cast<CorvidObject*>(
      const_cast<char*>(reinterpret_cast<const char*>(self) - offsetof(CorvidObject, systemTable)));
}

typedef void(ZEL_CALL* ReservedOperation)();

struct SystemTable {
  int32_t(ZEL_CALL* ReadPropertyBytes)(SystemSelf self, uint32_t* outSize, uint32_t propertyId,
                                       void* buffer, uint32_t bufferSize);       // 0
  int32_t(ZEL_CALL* ReadFlagProperty)(SystemSelf self, uint32_t propertyId);     // 1: non-zero true
  ReservedOperation reserved2[2];                                                // 2, 3
  uint32_t(ZEL_CALL* ReadUInt32Property)(SystemSelf self, uint32_t propertyId);  // 4: the value
  ReservedOperation reserved5[10];                                               // 5 .. 14
  CorvidObject*(ZEL_CALL* QueryRelatedObject)(SystemSelf self, uint32_t which);  // 15: object or 0
  ReservedOperation reserved16[3];                                               // 16 .. 18
  int32_t(ZEL_CALL* MakeChildObject)(SystemSelf self, CorvidObject** outObject,
                                     uint32_t interfaceId, uint32_t reserved1,
                                     uint32_t reserved2);  // 19
  int32_t(ZEL_CALL* FinishCreation)(SystemSelf self);      // 20
  ReservedOperation reserved21[2];                         // 21, 22
  int32_t(ZEL_CALL* DisposeObject)(SystemSelf self);       // 23
  ReservedOperation reserved24[5];                         // 24 .. 28
  int32_t(ZEL_CALL* AddMessageHandler)(SystemSelf self, uint32_t messageClass, uint32_t reserved1,
                                       CorvidObject* root, uint32_t reserved2, uint32_t reserved3,
                                       uint32_t reserved4, uint32_t reserved5);  // 29
  int32_t(ZEL_CALL* RemoveMessageHandler)(SystemSelf self, uint32_t messageClass,
                                          CorvidObject* root);                 // 30
  ReservedOperation reserved31[31];                                            // 31 .. 61
  void*(ZEL_CALL* ReadPointerProperty)(SystemSelf self, uint32_t propertyId);  // 62: value or 0
  ReservedOperation reserved63;                                                // 63
  int32_t(ZEL_CALL* WritePointerProperty)(SystemSelf self, uint32_t propertyId,
                                          void* value);  // 64
};
static_assert(offsetof(SystemTable, ReadUInt32Property) == 4 * sizeof(void*), "slot 4");
static_assert(offsetof(SystemTable, QueryRelatedObject) == 15 * sizeof(void*), "slot 15");
static_assert(offsetof(SystemTable, MakeChildObject) == 19 * sizeof(void*), "slot 19");
static_assert(offsetof(SystemTable, DisposeObject) == 23 * sizeof(void*), "slot 23");
static_assert(offsetof(SystemTable, AddMessageHandler) == 29 * sizeof(void*), "slot 29");
static_assert(offsetof(SystemTable, ReadPointerProperty) == 62 * sizeof(void*), "slot 62");
static_assert(offsetof(SystemTable, WritePointerProperty) == 64 * sizeof(void*), "slot 64");

struct FieldDescriptor;

// Run-time description of a serialized structure type; owned by Corvid, never released.
struct StructureDescriptor {
  uint32_t reserved[3];
  const FieldDescriptor* fields;  // first record of the field table
};
ZEL_PIN_32(offsetof(StructureDescriptor, fields) == 12);

// Own table of the Corvid root object.
struct RootTable {
  ReservedOperation reserved0[5];  // 0 .. 4
  int32_t(ZEL_CALL* ResolvePropertyId)(CorvidObject* self, uint32_t* outPropertyId,
                                       const zel::char16* name, uint32_t value);  // 5
  ReservedOperation reserved6[23];                                                // 6 .. 28
  int32_t(ZEL_CALL* FindStructureDescriptor)(CorvidObject* self,
                                             const StructureDescriptor** outDescriptor,
                                             uint32_t structureTypeId);  // 29
  ReservedOperation reserved30[9];                                       // 30 .. 38
  int32_t(ZEL_CALL* RequestModule)(CorvidObject* self, void** outHandle, const char* name,
                                   uint32_t nameLength, int32_t mode);  // 39
};
static_assert(offsetof(RootTable, ResolvePropertyId) == 5 * sizeof(void*), "slot 5");
static_assert(offsetof(RootTable, FindStructureDescriptor) == 29 * sizeof(void*), "slot 29");
static_assert(offsetof(RootTable, RequestModule) == 39 * sizeof(void*), "slot 39");

// Own table of the object that comes with a message.
struct MessageObjectTable {
  int32_t(ZEL_CALL* CreateRelatedObject)(CorvidObject* self, CorvidObject** outObject,
                                         uint32_t reserved);  // 0
};

// Own table of the objects that item and enumerator wrappers hold.
struct ItemTable {
  int32_t(ZEL_CALL* IOCreate)(CorvidObject* self, CorvidObject** outIo, uint32_t reserved,
                              uint32_t mode1, uint32_t mode2);                 // 0
  ReservedOperation reserved1[3];                                              // 1 .. 3
  int32_t(ZEL_CALL* ResetEnumeration)(CorvidObject* self, uint32_t reserved);  // 4
  int32_t(ZEL_CALL* OpenChild)(CorvidObject* self, CorvidObject** outObject);  // 5
  int32_t(ZEL_CALL* StepEnumeration)(CorvidObject* self);                      // 6: negative = end
  ReservedOperation reserved7;                                                 // 7
  int32_t(ZEL_CALL* PrepareItem)(CorvidObject* self);                          // 8
};
static_assert(offsetof(ItemTable, ResetEnumeration) == 4 * sizeof(void*), "slot 4");
static_assert(offsetof(ItemTable, PrepareItem) == 8 * sizeof(void*), "slot 8");

struct SerializedStructure;

struct StructureTable {
  uint32_t(ZEL_CALL* GetStructureTypeId)(const SerializedStructure* self);  // 0
};

// A message's serialized structure: first word its table, fields at offsets from its start.
struct SerializedStructure {
  const StructureTable* table;
};

// One 36-byte record of a field table, ended by a record whose flags are kTerminatorFlags.
struct FieldDescriptor {
  uint32_t type;     // leaf type code, or a nested structure's type id (66 or more)
  const char* name;  // NUL-terminated, ANSI code page
  uint32_t flags;
  uint32_t offset;  // from the start of the containing structure
  uint32_t size;    // read for type 48 only
  uint32_t reserved[4];
};
ZEL_PIN_32(sizeof(FieldDescriptor) == 36);
ZEL_PIN_32(offsetof(FieldDescriptor, flags) == 8);
ZEL_PIN_32(offsetof(FieldDescriptor, offset) == 12);
ZEL_PIN_32(offsetof(FieldDescriptor, size) == 16);

constexpr uint32_t kTerminatorFlags = 0xFFFFFFFFu;
constexpr uint32_t kSequenceFlag = 0x20u;
constexpr uint32_t kFirstNestedStructureType = 66;

namespace field_type {
constexpr uint32_t kUInt8 = 2;  // with kSequenceFlag: pointer and count
constexpr uint32_t kUInt16 = 3;
constexpr uint32_t kInt32 = 4;
constexpr uint32_t kInt64 = 5;
constexpr uint32_t kUInt32 = 6;
constexpr uint32_t kChar16 = 17;
constexpr uint32_t kInlineBytes = 48;
constexpr uint32_t kWideText = 56;  // pointer and length in characters
}  // namespace field_type

constexpr uint32_t kMessageReceiverInterfaceId = 9;
constexpr uint32_t kReceiverContextProperty = 0x20C01001u;
constexpr uint32_t kReceiveProcedureProperty = 0x21F01000u;
constexpr uint32_t kObjectKindProperty = 0x21400080u;
constexpr uint32_t kWrappableObjectKind = 12;
constexpr uint32_t kItemPreparableProperty = 0x20601000u;
constexpr uint32_t kRelatedIoSelector = 10;
constexpr int32_t kRequestModuleMode = -12;
constexpr uint32_t kSerializedDataSize = 0xFFFFFFFFu;

// The receive procedure Corvid calls for each message of a registered class: any Corvid
// thread, several at once; never throws; returns the processing result for the sender.
// messageObject and messageData are borrowed for the call. Corvid must stop calling it
// before the host releases the plug-in's last reference.
typedef int32_t(ZEL_CALL* ReceiveProcedure)(CorvidObject* receiver, uint32_t messageClass,
                                            uint32_t messageId, uint32_t unused4,
                                            CorvidObject* messageObject, uint32_t unused6,
                                            const void* messageData, uint32_t dataSize);

}  // namespace corvid
