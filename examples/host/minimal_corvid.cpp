/*
 * Plays the framework's side of the object protocol through tables of plain function pointers.
 * Each system operation gets an address inside a record, recovers the surrounding Object from it
 * and reads or changes that Object's fields. A delivery depends on earlier calls: MakeChildObject
 * marks the receiver alive, WritePointerProperty stores its procedure, AddMessageHandler stores
 * its class, and Deliver then calls that procedure. The objects are members of MinimalCorvid, so
 * records handed out are valid only while it lives.
 */
#include "minimal_corvid.h"

#include "zel/rtl/error_handling/result_codes.h"

namespace {

// The message object's own operations: the subscriber here asks for none of them.
const corvid::MessageObjectTable kMessageObjectTable{};
// What RequestModule hands out.
int moduleHandle;

}  // namespace

// The receiver starts not alive, with no table of its own, until MakeChildObject hands it out.
// Each object stores this, which is how the static operations find their framework.
MinimalCorvid::MinimalCorvid()
    : root_{{&RootTable(), &SystemTable()}, this, true, nullptr, nullptr, 0, false},
      receiver_{{nullptr, &SystemTable()}, this, false, nullptr, nullptr, 0, false},
      message_{{&kMessageObjectTable, &SystemTable()}, this, true, nullptr, nullptr, 0, false} {}

// Keeps the pointer, not a copy, so the descriptor must outlive its lookups. A second call
// replaces the first pair.
void MinimalCorvid::SetStructure(uint32_t typeId, const corvid::StructureDescriptor* descriptor) {
  structureTypeId_ = typeId;
  structure_ = descriptor;
}

int32_t MinimalCorvid::Deliver(uint32_t messageClass, uint32_t messageId,
                               const corvid::SerializedStructure* structure) {
  // With a handler for class 5, a message of class 6 ends here, as does one sent before the
  // procedure is written.
  if (!receiver_.alive || !receiver_.handlerAdded || receiver_.handlerClass != messageClass ||
      receiver_.procedure == nullptr) {
    return zel::result::kNotFound;
  }
  auto procedure = reinterpret_cast<corvid::ReceiveProcedure>(receiver_.procedure);
  // kSerializedDataSize says that the data is a serialized structure.
  return procedure(&receiver_.record, messageClass, messageId, 0, &message_.record, 0, structure,
                   corvid::kSerializedDataSize);
}

// A system operation receives the address of the record's second word, so this first steps back
// one pointer, 4 bytes in a 32-bit build.
MinimalCorvid::Object& MinimalCorvid::ObjectOf(corvid::SystemSelf self) {
  return ObjectOf(corvid::ObjectOfSystemSelf(self));
}

// Valid only for records embedded in an Object, because the cast relies on record being its first
// member.
MinimalCorvid::Object& MinimalCorvid::ObjectOf(corvid::CorvidObject* record) {
  return *reinterpret_cast<Object*>(record);
}

const corvid::SystemTable& MinimalCorvid::SystemTable() {
  static const corvid::SystemTable table = [] {
    // Value initialization nulls every slot that is not assigned below.
    corvid::SystemTable filled{};
    filled.MakeChildObject = &MakeChildObject;
    filled.FinishCreation = &FinishCreation;
    filled.DisposeObject = &DisposeObject;
    filled.AddMessageHandler = &AddMessageHandler;
    filled.RemoveMessageHandler = &RemoveMessageHandler;
    filled.ReadPointerProperty = &ReadPointerProperty;
    filled.WritePointerProperty = &WritePointerProperty;
    return filled;
  }();
  return table;
}

const corvid::RootTable& MinimalCorvid::RootTable() {
  static const corvid::RootTable table = [] {
    corvid::RootTable filled{};
    filled.RequestModule = &RequestModule;
    filled.FindStructureDescriptor = &FindStructureDescriptor;
    return filled;
  }();
  return table;
}

// The plug-in makes its message receiver (interface 9) as a child of the root.
int32_t ZEL_CALL MinimalCorvid::MakeChildObject(corvid::SystemSelf self, corvid::CorvidObject** out,
                                                uint32_t interfaceId, uint32_t, uint32_t) {
  Object& parent = ObjectOf(self);
  Object& receiver = parent.corvid->receiver_;
  // Refuses a second receiver while the first is alive; out is then left unwritten.
  if (&parent != &parent.corvid->root_ || interfaceId != corvid::kMessageReceiverInterfaceId ||
      receiver.alive) {
    return zel::result::kNotSupported;
  }
  receiver.alive = true;
  *out = &receiver.record;
  return zel::result::kNoError;
}

int32_t ZEL_CALL MinimalCorvid::FinishCreation(corvid::SystemSelf) {
  return zel::result::kNoError;
}

// Frees nothing, since the storage is a member; the receiver can be made again afterwards. The
// stale handlerClass does no harm, as it is read only while handlerAdded is true.
int32_t ZEL_CALL MinimalCorvid::DisposeObject(corvid::SystemSelf self) {
  Object& object = ObjectOf(self);
  object.alive = false;
  object.context = object.procedure = nullptr;
  object.handlerAdded = false;
  return zel::result::kNoError;
}

// One handler class at a time is enough for this example.
int32_t ZEL_CALL MinimalCorvid::AddMessageHandler(corvid::SystemSelf self, uint32_t messageClass,
                                                  uint32_t, corvid::CorvidObject*, uint32_t,
                                                  uint32_t, uint32_t, uint32_t) {
  Object& object = ObjectOf(self);
  // Even the same class is refused until RemoveMessageHandler or DisposeObject clears the flag.
  if (object.handlerAdded) return zel::result::kNotSupported;
  object.handlerClass = messageClass;
  object.handlerAdded = true;
  return zel::result::kNoError;
}

int32_t ZEL_CALL MinimalCorvid::RemoveMessageHandler(corvid::SystemSelf self, uint32_t messageClass,
                                                     corvid::CorvidObject*) {
  Object& object = ObjectOf(self);
  // Removing a class that is not registered changes nothing and still succeeds.
  if (object.handlerAdded && object.handlerClass == messageClass) object.handlerAdded = false;
  return zel::result::kNoError;
}

void* ZEL_CALL MinimalCorvid::ReadPointerProperty(corvid::SystemSelf self, uint32_t propertyId) {
  const Object& object = ObjectOf(self);
  if (propertyId == corvid::kReceiverContextProperty) return object.context;
  if (propertyId == corvid::kReceiveProcedureProperty) return object.procedure;
  // An unknown id gives the same null as a property not yet written.
  return nullptr;
}

int32_t ZEL_CALL MinimalCorvid::WritePointerProperty(corvid::SystemSelf self, uint32_t propertyId,
                                                     void* value) {
  Object& object = ObjectOf(self);
  if (propertyId == corvid::kReceiverContextProperty) {
    object.context = value;
  } else if (propertyId == corvid::kReceiveProcedureProperty) {
    object.procedure = value;
  } else {
    return zel::result::kNotSupported;
  }
  return zel::result::kNoError;
}

// The plug-in asks for the module "params.ppl" at creation.
int32_t ZEL_CALL MinimalCorvid::RequestModule(corvid::CorvidObject*, void** outHandle, const char*,
                                              uint32_t, int32_t) {
  *outHandle = &moduleHandle;
  return zel::result::kNoError;
}

int32_t ZEL_CALL MinimalCorvid::FindStructureDescriptor(corvid::CorvidObject* self,
                                                        const corvid::StructureDescriptor** out,
                                                        uint32_t typeId) {
  const MinimalCorvid& corvid = *ObjectOf(self).corvid;
  // The null check matters before SetStructure, when type id 0 would otherwise match the initial
  // structureTypeId_.
  if (corvid.structure_ == nullptr || typeId != corvid.structureTypeId_) {
    return zel::result::kNotFound;
  }
  *out = corvid.structure_;
  return zel::result::kNoError;
}
