/// @file
/// The Corvid framework as the module calls it: the object record, the shared system
/// operation table, the own tables of the objects the module meets, the run-time structure
/// descriptions and the receive procedure. Self-contained: needs only <stdint.h>,
/// <stddef.h> and the SDK headers beside it.
///
/// Every operation is ZEL_CALL. An own operation takes the object pointer first; a system
/// operation takes the address of the record's second word first (SystemSelfOf). Results are
/// signed 32-bit, negative for failure, unless noted. Corvid implements every operation
/// here; the tags say on which thread the module calls it. None may let an exception out.
///
/// Creation of the plug-in, in order, on the creating thread (IObjectFactory::CreateInstance):
/// 1. root: RootTable::RequestModule("params.ppl", 10, -12);
/// 2. root: SystemTable::MakeChildObject(9, 0, 0), which makes the message receiver;
/// 3. receiver: SystemTable::WritePointerProperty(kReceiverContextProperty, the plug-in);
/// 4. receiver: SystemTable::WritePointerProperty(kReceiveProcedureProperty, the receive
///    procedure);
/// 5. receiver: SystemTable::FinishCreation().
///
/// A refusal of step 1 or 2 ends the creation there; a refusal of step 3, 4 or 5 is followed
/// by receiver: SystemTable::DisposeObject(). Either way CreateInstance gives
/// kUnspecifiedError (0x8000004B), traced at level 300.
///
/// Subscriptions, on the subscribing thread: receiver: SystemTable::AddMessageHandler(class,
/// 0, root, 0, 0, 0, 0) when a class gets its first subscriber, receiver:
/// SystemTable::RemoveMessageHandler(class, root) when it loses its last one.
///
/// Teardown, in order, on the releasing thread: receiver: SystemTable::RemoveMessageHandler
/// of each class still subscribed, then receiver: SystemTable::DisposeObject().
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"

/// The Corvid framework's records, operation tables and constants.
namespace corvid {

struct SystemTable;

/// A Corvid object: first word its own operation table, second word the shared system table.
struct CorvidObject {
  const void* ownTable;            ///< the object's own table (RootTable, ItemTable, ...)
  const SystemTable* systemTable;  ///< the table every Corvid object shares
};
ZEL_PIN_32(sizeof(CorvidObject) == 8);

/// What a system operation receives as its first argument.
typedef const SystemTable* const* SystemSelf;

/// The first argument of a system operation of object.
inline SystemSelf SystemSelfOf(const CorvidObject* object) {
  return &object->systemTable;
}
/// The object whose system operation received self.
inline CorvidObject* ObjectOfSystemSelf(SystemSelf self) {
  return reinterpret_cast<CorvidObject*>(
      const_cast<char*>(reinterpret_cast<const char*>(self) - offsetof(CorvidObject, systemTable)));
}

/// [never called] A slot the module never calls.
typedef void(ZEL_CALL* ReservedOperation)();

/// The system table every Corvid object shares; slot numbers are its binary interface.
struct SystemTable {
  /// Slot 0. [Corvid thread] [lent arguments] On the message's object, for a context
  /// property read (IPropertyContainer::GetValueById): first with a null buffer for the size
  /// in *outSize, then with a buffer of that size. Negative: the read fails.
  int32_t(ZEL_CALL* ReadPropertyBytes)(SystemSelf self, uint32_t* outSize, uint32_t propertyId,
                                       void* buffer, uint32_t bufferSize);
  /// Slot 1. [calling thread] On an enumerated item's object (kItemPreparableProperty) during
  /// ICorvidItemEnum::Next: non-zero for true.
  int32_t(ZEL_CALL* ReadFlagProperty)(SystemSelf self, uint32_t propertyId);
  ReservedOperation reserved2[2];  ///< [never called] slots 2, 3
  /// Slot 4. [Corvid thread] On the message's object (kObjectKindProperty) while the view
  /// makes an ICorvidItem: the value.
  uint32_t(ZEL_CALL* ReadUInt32Property)(SystemSelf self, uint32_t propertyId);
  ReservedOperation reserved5[10];  ///< [never called] slots 5 to 14
  /// Slot 15. [Corvid thread] [borrowed result] On the message's object (kRelatedIoSelector)
  /// while the view makes an ICorvidItem: the related object, Corvid's, or 0.
  CorvidObject*(ZEL_CALL* QueryRelatedObject)(SystemSelf self, uint32_t which);
  ReservedOperation reserved16[3];  ///< [never called] slots 16 to 18
  /// Slot 19. [creating thread] [caller owns the result] On the root: (9, 0, 0) makes the
  /// message receiver in *outObject, which the plug-in owns and disposes of.
  int32_t(ZEL_CALL* MakeChildObject)(SystemSelf self, CorvidObject** outObject,
                                     uint32_t interfaceId, uint32_t reserved1, uint32_t reserved2);
  /// Slot 20. [creating thread] On the receiver, last step of its creation.
  int32_t(ZEL_CALL* FinishCreation)(SystemSelf self);
  ReservedOperation reserved21[2];  ///< [never called] slots 21, 22
  /// Slot 23. [releasing thread] [creating thread] [calling thread] On the receiver at the
  /// plug-in's teardown (or after a refused creation step); on an object the module made
  /// (ICorvidItem's, ICorvidItemEnum's, a new IO object) when its wrapper goes or wrapping
  /// fails. Once per object.
  int32_t(ZEL_CALL* DisposeObject)(SystemSelf self);
  ReservedOperation reserved24[5];  ///< [never called] slots 24 to 28
  /// Slot 29. [subscribing thread] On the receiver: (class, 0, root, 0, 0, 0, 0) when a
  /// message class gets its first subscriber. Negative: the Subscribe gives
  /// kUnspecifiedError (0x8000004B), nothing stored.
  int32_t(ZEL_CALL* AddMessageHandler)(SystemSelf self, uint32_t messageClass, uint32_t reserved1,
                                       CorvidObject* root, uint32_t reserved2, uint32_t reserved3,
                                       uint32_t reserved4, uint32_t reserved5);
  /// Slot 30. [subscribing thread] [releasing thread] On the receiver: (class, root) when a
  /// class loses its last subscriber, and for each class still subscribed at teardown. Its
  /// result is not read.
  int32_t(ZEL_CALL* RemoveMessageHandler)(SystemSelf self, uint32_t messageClass,
                                          CorvidObject* root);
  ReservedOperation reserved31[31];  ///< [never called] slots 31 to 61
  /// Slot 62. [Corvid thread] [borrowed result] On the receiver (kReceiverContextProperty) at
  /// each delivery: the plug-in the module stored, or 0.
  void*(ZEL_CALL* ReadPointerProperty)(SystemSelf self, uint32_t propertyId);
  ReservedOperation reserved63;  ///< [never called] slot 63
  /// Slot 64. [creating thread] On the receiver: the plug-in (kReceiverContextProperty), then
  /// the receive procedure (kReceiveProcedureProperty).
  int32_t(ZEL_CALL* WritePointerProperty)(SystemSelf self, uint32_t propertyId, void* value);
};
static_assert(offsetof(SystemTable, ReadUInt32Property) == 4 * sizeof(void*), "slot 4");
static_assert(offsetof(SystemTable, QueryRelatedObject) == 15 * sizeof(void*), "slot 15");
static_assert(offsetof(SystemTable, MakeChildObject) == 19 * sizeof(void*), "slot 19");
static_assert(offsetof(SystemTable, DisposeObject) == 23 * sizeof(void*), "slot 23");
static_assert(offsetof(SystemTable, AddMessageHandler) == 29 * sizeof(void*), "slot 29");
static_assert(offsetof(SystemTable, ReadPointerProperty) == 62 * sizeof(void*), "slot 62");
static_assert(offsetof(SystemTable, WritePointerProperty) == 64 * sizeof(void*), "slot 64");

struct FieldDescriptor;

/// Run-time description of a serialized structure type; owned by Corvid, never released.
struct StructureDescriptor {
  uint32_t reserved[3];           ///< not read
  const FieldDescriptor* fields;  ///< first record of the field table
};
ZEL_PIN_32(offsetof(StructureDescriptor, fields) == 12);

/// Own table of the Corvid root object.
struct RootTable {
  ReservedOperation reserved0[5];  ///< [never called] slots 0 to 4
  /// Slot 5. [Corvid thread] [lent arguments] For a context property by name
  /// (IPropertyContainer::GetValue of the context properties): the id in *outPropertyId.
  int32_t(ZEL_CALL* ResolvePropertyId)(CorvidObject* self, uint32_t* outPropertyId,
                                       const zel::char16* name, uint32_t value);
  ReservedOperation reserved6[23];  ///< [never called] slots 6 to 28
  /// Slot 29. [Corvid thread] [borrowed result] For field access by path: the descriptor of
  /// a structure type in *outDescriptor, Corvid's.
  int32_t(ZEL_CALL* FindStructureDescriptor)(CorvidObject* self,
                                             const StructureDescriptor** outDescriptor,
                                             uint32_t structureTypeId);
  ReservedOperation reserved30[9];  ///< [never called] slots 30 to 38
  /// Slot 39. [creating thread] First step of the plug-in's creation: ("params.ppl", 10, -12).
  int32_t(ZEL_CALL* RequestModule)(CorvidObject* self, void** outHandle, const char* name,
                                   uint32_t nameLength, int32_t mode);
};
static_assert(offsetof(RootTable, ResolvePropertyId) == 5 * sizeof(void*), "slot 5");
static_assert(offsetof(RootTable, FindStructureDescriptor) == 29 * sizeof(void*), "slot 29");
static_assert(offsetof(RootTable, RequestModule) == 39 * sizeof(void*), "slot 39");

/// Own table of the object that comes with a message.
struct MessageObjectTable {
  /// Slot 0. [Corvid thread] [caller owns the result] While the view makes an ICorvidItem:
  /// a new object in *outObject, which the item then owns and disposes of.
  int32_t(ZEL_CALL* CreateRelatedObject)(CorvidObject* self, CorvidObject** outObject,
                                         uint32_t reserved);
};

/// Own table of the objects that item and enumerator wrappers hold. The module calls these
/// on the thread of the ICorvidItem or ICorvidItemEnum operation that needs them.
struct ItemTable {
  /// Slot 0. [calling thread] [caller owns the result] ICorvidItem::GetIo: a new IO object in
  /// *outIo, handed to the host's ICorvidIoAdapter.
  int32_t(ZEL_CALL* IOCreate)(CorvidObject* self, CorvidObject** outIo, uint32_t reserved,
                              uint32_t mode1, uint32_t mode2);
  ReservedOperation reserved1[3];  ///< [never called] slots 1 to 3
  /// Slot 4. [calling thread] ICorvidItemEnum::Reset.
  int32_t(ZEL_CALL* ResetEnumeration)(CorvidObject* self, uint32_t reserved);
  /// Slot 5. [calling thread] [caller owns the result] The current child in *outObject,
  /// which the new item owns.
  int32_t(ZEL_CALL* OpenChild)(CorvidObject* self, CorvidObject** outObject);
  /// Slot 6. [calling thread] ICorvidItemEnum::Next: negative at the end.
  int32_t(ZEL_CALL* StepEnumeration)(CorvidObject* self);
  ReservedOperation reserved7;  ///< [never called] slot 7
  /// Slot 8. [calling thread] On a child whose parent has kItemPreparableProperty set.
  int32_t(ZEL_CALL* PrepareItem)(CorvidObject* self);
};
static_assert(offsetof(ItemTable, ResetEnumeration) == 4 * sizeof(void*), "slot 4");
static_assert(offsetof(ItemTable, PrepareItem) == 8 * sizeof(void*), "slot 8");

struct SerializedStructure;

/// The table of a serialized structure.
struct StructureTable {
  /// Slot 0. [Corvid thread] The structure's type id, for field access by path.
  uint32_t(ZEL_CALL* GetStructureTypeId)(const SerializedStructure* self);
};

/// A message's serialized structure: first word its table, fields at offsets from its start.
struct SerializedStructure {
  const StructureTable* table;  ///< the structure's table
};

/// One 36-byte record of a field table, ended by a record whose flags are kTerminatorFlags.
struct FieldDescriptor {
  uint32_t type;         ///< leaf type code, or a nested structure's type id (66 or more)
  const char* name;      ///< NUL-terminated, ANSI code page
  uint32_t flags;        ///< kSequenceFlag, or kTerminatorFlags on the last record
  uint32_t offset;       ///< from the start of the containing structure
  uint32_t size;         ///< read for type 48 only
  uint32_t reserved[4];  ///< not read
};
ZEL_PIN_32(sizeof(FieldDescriptor) == 36);
ZEL_PIN_32(offsetof(FieldDescriptor, flags) == 8);
ZEL_PIN_32(offsetof(FieldDescriptor, offset) == 12);
ZEL_PIN_32(offsetof(FieldDescriptor, size) == 16);

constexpr uint32_t kTerminatorFlags = 0xFFFFFFFFu;  ///< flags of a field table's last record
constexpr uint32_t kSequenceFlag = 0x20u;           ///< a field of type 2: pointer and count
constexpr uint32_t kFirstNestedStructureType = 66;  ///< lower type codes are leaves

/// Leaf type codes of FieldDescriptor::type.
namespace field_type {
constexpr uint32_t kUInt8 = 2;         ///< with kSequenceFlag: pointer and count
constexpr uint32_t kUInt16 = 3;        ///< unsigned 16-bit
constexpr uint32_t kInt32 = 4;         ///< signed 32-bit
constexpr uint32_t kInt64 = 5;         ///< signed 64-bit
constexpr uint32_t kUInt32 = 6;        ///< unsigned 32-bit
constexpr uint32_t kChar16 = 17;       ///< one UTF-16 unit
constexpr uint32_t kInlineBytes = 48;  ///< FieldDescriptor::size bytes in place
constexpr uint32_t kWideText = 56;     ///< pointer and length in characters
}  // namespace field_type

constexpr uint32_t kMessageReceiverInterfaceId = 9;          ///< MakeChildObject's interface id
constexpr uint32_t kReceiverContextProperty = 0x20C01001u;   ///< the receiver's plug-in
constexpr uint32_t kReceiveProcedureProperty = 0x21F01000u;  ///< the receiver's procedure
constexpr uint32_t kObjectKindProperty = 0x21400080u;        ///< kind of a message's object
constexpr uint32_t kWrappableObjectKind = 12;                ///< the kind an item wraps
constexpr uint32_t kItemPreparableProperty = 0x20601000u;    ///< children need PrepareItem
constexpr uint32_t kRelatedIoSelector = 10;                  ///< QueryRelatedObject: the IO
constexpr int32_t kRequestModuleMode = -12;                  ///< RequestModule's mode
constexpr uint32_t kSerializedDataSize = 0xFFFFFFFFu;        ///< dataSize of a message with data

/// The receive procedure Corvid calls for each message of a registered class.
/// [Corvid thread] [lent arguments] Several at once; never throws; returns the processing
/// result for the sender: 0 unless a subscriber set one (the last value set wins), or
/// kUnexpected (0x80000040) when the receiver holds no plug-in, or the mapped result of a
/// failure (kOutOfMemory (0x80000041), kUnspecifiedError (0x8000004B)). messageObject and
/// messageData are borrowed for the call. Corvid must stop calling it before the host
/// releases the plug-in's last reference.
typedef int32_t(ZEL_CALL* ReceiveProcedure)(CorvidObject* receiver, uint32_t messageClass,
                                            uint32_t messageId, uint32_t unused4,
                                            CorvidObject* messageObject, uint32_t unused6,
                                            const void* messageData, uint32_t dataSize);

}  // namespace corvid
