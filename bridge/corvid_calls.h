// The Corvid operations the plug-in calls, one function each, and the owner of a Corvid
// object the plug-in made. System operations take the address of the record's second word.
#pragma once

#include <stdint.h>

#include <utility>

#include "corvid/corvid.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {
namespace corvid_calls {

using corvid::CorvidObject;

inline const corvid::RootTable* RootTableOf(CorvidObject* root) {
  return static_cast<const corvid::RootTable*>(root->ownTable);
}

inline int32_t RequestModule(CorvidObject* root, const char* name, uint32_t length) {
  void* handle = nullptr;
  return RootTableOf(root)->RequestModule(root, &handle, name, length, corvid::kRequestModuleMode);
}

inline int32_t MakeChildObject(CorvidObject* parent, CorvidObject** out, uint32_t interfaceId) {
  return parent->systemTable->MakeChildObject(corvid::SystemSelfOf(parent), out, interfaceId, 0, 0);
}

inline int32_t FinishCreation(CorvidObject* object) {
  return object->systemTable->FinishCreation(corvid::SystemSelfOf(object));
}

inline void DisposeObject(CorvidObject* object) {
  object->systemTable->DisposeObject(corvid::SystemSelfOf(object));
}

inline int32_t AddMessageHandler(CorvidObject* receiver, uint32_t messageClass,
                                 CorvidObject* root) {
  return receiver->systemTable->AddMessageHandler(corvid::SystemSelfOf(receiver), messageClass, 0,
                                                  root, 0, 0, 0, 0);
}

inline void RemoveMessageHandler(CorvidObject* receiver, uint32_t messageClass,
                                 CorvidObject* root) {
  receiver->systemTable->RemoveMessageHandler(corvid::SystemSelfOf(receiver), messageClass, root);
}

inline void* ReadPointerProperty(CorvidObject* object, uint32_t propertyId) {
  return object->systemTable->ReadPointerProperty(corvid::SystemSelfOf(object), propertyId);
}

inline int32_t WritePointerProperty(CorvidObject* object, uint32_t propertyId, void* value) {
  return object->systemTable->WritePointerProperty(corvid::SystemSelfOf(object), propertyId, value);
}

inline bool ReadFlagProperty(CorvidObject* object, uint32_t propertyId) {
  return object->systemTable->ReadFlagProperty(corvid::SystemSelfOf(object), propertyId) != 0;
}

// Own operations of the objects the item and enumerator wrappers hold.
inline const corvid::ItemTable* ItemTableOf(CorvidObject* object) {
  return static_cast<const corvid::ItemTable*>(object->ownTable);
}

inline int32_t IOCreate(CorvidObject* item, CorvidObject** outIo) {
  return ItemTableOf(item)->IOCreate(item, outIo, 0, 1, 1);
}

inline int32_t ResetEnumeration(CorvidObject* enumeration) {
  return ItemTableOf(enumeration)->ResetEnumeration(enumeration, 0);
}

inline int32_t OpenChild(CorvidObject* object, CorvidObject** out) {
  return ItemTableOf(object)->OpenChild(object, out);
}

// Negative when there is no further item.
inline int32_t StepEnumeration(CorvidObject* enumeration) {
  return ItemTableOf(enumeration)->StepEnumeration(enumeration);
}

inline int32_t PrepareItem(CorvidObject* item) {
  return ItemTableOf(item)->PrepareItem(item);
}

// Calls the message view makes on a message's object and on the root.
inline uint32_t ReadUInt32Property(CorvidObject* object, uint32_t propertyId) {
  return object->systemTable->ReadUInt32Property(corvid::SystemSelfOf(object), propertyId);
}

// With a null buffer and size 0 it writes the property's size to *size.
inline int32_t ReadPropertyBytes(CorvidObject* object, uint32_t* size, uint32_t propertyId,
                                 void* buffer, uint32_t bufferSize) {
  return object->systemTable->ReadPropertyBytes(corvid::SystemSelfOf(object), size, propertyId,
                                                buffer, bufferSize);
}

inline CorvidObject* QueryRelatedObject(CorvidObject* object, uint32_t which) {
  return object->systemTable->QueryRelatedObject(corvid::SystemSelfOf(object), which);
}

// On success *out is a new object the caller owns.
inline int32_t CreateRelatedObject(CorvidObject* messageObject, CorvidObject** out) {
  return static_cast<const corvid::MessageObjectTable*>(messageObject->ownTable)
      ->CreateRelatedObject(messageObject, out, 0);
}

inline int32_t ResolvePropertyId(CorvidObject* root, uint32_t* propertyId, const zel::char16* name,
                                 uint32_t value) {
  return RootTableOf(root)->ResolvePropertyId(root, propertyId, name, value);
}

// On success *out is a descriptor Corvid keeps; *out must be null when called.
inline int32_t FindStructureDescriptor(CorvidObject* root, const corvid::StructureDescriptor** out,
                                       uint32_t structureTypeId) {
  return RootTableOf(root)->FindStructureDescriptor(root, out, structureTypeId);
}

inline uint32_t GetStructureTypeId(const corvid::SerializedStructure* structure) {
  return structure->table->GetStructureTypeId(structure);
}

}  // namespace corvid_calls

// Owns a Corvid object: disposes of it once, explicitly, when replaced or at destruction.
class OwnedCorvidObject {
 public:
  OwnedCorvidObject() noexcept = default;
  OwnedCorvidObject(const OwnedCorvidObject&) = delete;
  OwnedCorvidObject& operator=(const OwnedCorvidObject&) = delete;
  ~OwnedCorvidObject() { Dispose(); }

  corvid::CorvidObject* get() const noexcept { return object_; }
  // The out parameter of a creating call; the holder must be empty.
  corvid::CorvidObject** out() noexcept { return &object_; }

  void Dispose() noexcept {
    if (object_ != nullptr) corvid_calls::DisposeObject(std::exchange(object_, nullptr));
  }

  // Takes object over; the one held before is disposed of unless it is the same object.
  void Reset(corvid::CorvidObject* object) noexcept {
    if (object == object_) return;
    Dispose();
    object_ = object;
  }

  // Hands the object to the caller, who disposes of it from now on; the holder is empty.
  corvid::CorvidObject* Detach() noexcept { return std::exchange(object_, nullptr); }

 private:
  corvid::CorvidObject* object_ = nullptr;
};

struct DisposeCorvidObject {
  void operator()(OwnedCorvidObject& object) const noexcept { object.Dispose(); }
};
// A Corvid object held where foreign code may raise a structured exception.
using GuardedCorvidObject = zel::Guard<OwnedCorvidObject, DisposeCorvidObject>;

}  // namespace hdcorvid
