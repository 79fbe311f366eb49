// A minimal Corvid framework, just enough for the plug-in's creation and one delivery: the
// root, the one message receiver the plug-in makes, and a message object, on one shared
// system table. Only the operations the plug-in calls here are filled in; the other slots
// are null. Single-threaded.
#pragma once

#include <stdint.h>

#include "corvid/corvid.h"

class MinimalCorvid {
 public:
  MinimalCorvid();
  MinimalCorvid(const MinimalCorvid&) = delete;
  MinimalCorvid& operator=(const MinimalCorvid&) = delete;

  corvid::CorvidObject* root() { return &root_.record; }
  // What FindStructureDescriptor answers for typeId.
  void SetStructure(uint32_t typeId, const corvid::StructureDescriptor* descriptor);
  // Calls the receive procedure of the receiver registered for the message's class with the
  // serialized structure; returns its result, or kNotFound when no receiver registered it.
  int32_t Deliver(uint32_t messageClass, uint32_t messageId,
                  const corvid::SerializedStructure* structure);
  // True once the plug-in has made its receiver and not yet disposed of it.
  bool receiverAlive() const { return receiver_.alive; }

 private:
  // A Corvid object record and what this framework keeps about it.
  struct Object {
    corvid::CorvidObject record;  // first: a record's address is the object's
    MinimalCorvid* corvid;
    bool alive;
    void* context;    // kReceiverContextProperty
    void* procedure;  // kReceiveProcedureProperty
    uint32_t handlerClass;
    bool handlerAdded;
  };

  static Object& ObjectOf(corvid::SystemSelf self);
  static Object& ObjectOf(corvid::CorvidObject* record);
  static const corvid::SystemTable& SystemTable();
  static const corvid::RootTable& RootTable();

  // System operations.
  static int32_t ZEL_CALL MakeChildObject(corvid::SystemSelf self, corvid::CorvidObject** out,
                                          uint32_t interfaceId, uint32_t, uint32_t);
  static int32_t ZEL_CALL FinishCreation(corvid::SystemSelf self);
  static int32_t ZEL_CALL DisposeObject(corvid::SystemSelf self);
  static int32_t ZEL_CALL AddMessageHandler(corvid::SystemSelf self, uint32_t messageClass,
                                            uint32_t, corvid::CorvidObject*, uint32_t, uint32_t,
                                            uint32_t, uint32_t);
  static int32_t ZEL_CALL RemoveMessageHandler(corvid::SystemSelf self, uint32_t messageClass,
                                               corvid::CorvidObject*);
  static void* ZEL_CALL ReadPointerProperty(corvid::SystemSelf self, uint32_t propertyId);
  static int32_t ZEL_CALL WritePointerProperty(corvid::SystemSelf self, uint32_t propertyId,
                                               void* value);
  // The root's own operations.
  static int32_t ZEL_CALL RequestModule(corvid::CorvidObject* self, void** outHandle,
                                        const char* name, uint32_t nameLength, int32_t mode);
  static int32_t ZEL_CALL FindStructureDescriptor(corvid::CorvidObject* self,
                                                  const corvid::StructureDescriptor** out,
                                                  uint32_t typeId);

  Object root_;
  Object receiver_;
  Object message_;
  uint32_t structureTypeId_ = 0;
  const corvid::StructureDescriptor* structure_ = nullptr;
};
