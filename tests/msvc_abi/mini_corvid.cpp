/*
 * Plays Corvid's part for a module under test: it hands out objects whose tables lead to the
 * functions here, logs each call as a line of text and answers from data the test supplied. The
 * operations are static and receive just an object address, so they search the live Corvids for
 * the owner before they act. Objects come from Add, stay in their slots until the Corvid itself
 * goes, and have their disposals counted, which lets leaks, double disposals and late calls be
 * found afterwards. Deliver works in the other direction and calls the receive procedure the
 * module stored. Misuse is mostly recorded through Error and the call goes on or returns a result
 * code; Abort is kept for cases with no sensible way to continue.
 */
#include "mini_corvid.h"

#include "freestanding.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace mini {

namespace result = zel::result;
using corvid::CorvidObject;
using corvid::SystemSelf;

// The constructor takes the first null slot and the destructor clears it. This is the one way from
// a bare object address back to the Corvid that made it.
Corvid* Corvid::live_[Corvid::kMaxLive] = {};

namespace {

// A slot whose operation the module never calls: its arguments are unknown, so the stack
// cannot be trusted after it; stop at once.
void ZEL_CALL ReservedSystemSlot() {
  Abort("the module called a reserved slot of Corvid's system table");
}
void ZEL_CALL ReservedRootSlot() {
  Abort("the module called a reserved slot of the root's table");
}
void ZEL_CALL ReservedObjectSlot() {
  Abort("the module called a reserved slot of an object's own table");
}

// Writes the same operation into each slot, whatever the members are called. It must run before
// the real operations are assigned, or it would overwrite them.
template <class Table>
void FillWith(Table& table, corvid::ReservedOperation operation) {
  // A size that is no multiple of a slot would make the last memcpy run past the end of the table.
  static_assert(sizeof(Table) % sizeof(operation) == 0, "a table of operations");
  auto* slots = reinterpret_cast<unsigned char*>(&table);
  for (size_t at = 0; at < sizeof(Table); at += sizeof(operation)) {
    memcpy(slots + at, &operation, sizeof operation);
  }
}

// Uses the length the module passed and does not look for a terminator, so a wrong length shows in
// the log. Null is printed without quotes to differ from the text "null".
Text Quoted(const char* text, uint32_t length) {
  return text == nullptr ? Text("null") : Text("\"").Add(text, length).Add('"');
}

}  // namespace

// The operations in Corvid's tables. Each finds its object, logs the call, then acts.
struct Operations {
  // Holds references, so the structured bindings in the operations change the real Corvid and
  // object and not copies.
  struct Target {
    Corvid& corvid;
    Object& object;
  };

  // The object an own operation is called on, and its Corvid.
  static Target Find(CorvidObject* self) {
    for (Corvid* corvid : Corvid::live_) {
      Object* object = corvid == nullptr ? nullptr : corvid->FromRecord(self);
      if (object != nullptr) return Target{*corvid, *object};
    }
    Abort("an own operation called on an object no Corvid made");
  }

  // A system operation's first argument must be the address of the record's second word.
  static Target Find(SystemSelf self) {
    // The type of self selects this overload. Here the address of the second word is compared,
    // above it is the record's own address, so a module that mixes up the two conventions matches
    // no object and stops here.
    for (Corvid* corvid : Corvid::live_) {
      Object* object = corvid == nullptr ? nullptr : corvid->FromSystemSelf(self);
      if (object != nullptr) return Target{*corvid, *object};
    }
    Abort("a system operation called without the address of a record's second word");
  }

  // --- system operations: self is the address of the record's second word ---

  static int32_t ZEL_CALL ReadPropertyBytes(SystemSelf self, uint32_t* outSize, uint32_t propertyId,
                                            void* buffer, uint32_t bufferSize) {
    auto [owner, object] = Find(self);
    owner.Log(object, "ReadPropertyBytes")
        .Hex(propertyId)
        .Add(buffer == nullptr ? ", null, " : ", ptr, ")
        .Decimal(static_cast<int32_t>(bufferSize))
        .Add(')');
    // A null buffer is accepted with size 0 alone, which is the size query.
    if (outSize == nullptr || (buffer == nullptr && bufferSize != 0)) {
      owner.Error(Text(object.name).Add(".ReadPropertyBytes: null size or buffer"));
      return result::kInvalidArgument;
    }
    const MessageContent* message = object.message;
    // An object without message content, such as a receiver, skips the loop and answers
    // kPropertyNotFound; outSize is then left as it was.
    for (uint32_t i = 0; message != nullptr && i < message->propertyCount; ++i) {
      const RawProperty& property = message->properties[i];
      if (property.id != propertyId) continue;
      *outSize = property.count;
      // The size is already stored at this point, so a caller with too small a buffer learns it
      // too. For a property of 5 bytes, a null buffer gives kNoError and 5, a buffer of 4 gives
      // kBufferTooSmall and 5, and nothing is copied in either case.
      if (buffer == nullptr) return result::kNoError;
      if (bufferSize < property.count) return result::kBufferTooSmall;
      memcpy(buffer, property.bytes, property.count);
      return result::kNoError;
    }
    return result::kPropertyNotFound;
  }

  // The flag describes the enumeration's current child and is therefore asked of the enumeration,
  // not of the item opened from it. Without a current child the answer is 0 and CurrentChild
  // records an error.
  static int32_t ZEL_CALL ReadFlagProperty(SystemSelf self, uint32_t propertyId) {
    auto [owner, object] = Find(self);
    owner.Log(object, "ReadFlagProperty").Hex(propertyId).Add(')');
    if (object.kind != Kind::kEnumeration || propertyId != corvid::kItemPreparableProperty) {
      return 0;
    }
    const Child* child = CurrentChild(owner, object);
    return child != nullptr && child->preparable ? 1 : 0;
  }

  // There is no failure code here: an unknown property or an object without content gives 0, the
  // same as a message of kind 0.
  static uint32_t ZEL_CALL ReadUInt32Property(SystemSelf self, uint32_t propertyId) {
    auto [owner, object] = Find(self);
    owner.Log(object, "ReadUInt32Property").Hex(propertyId).Add(')');
    if (object.message == nullptr || propertyId != corvid::kObjectKindProperty) return 0;
    return object.message->objectKind;
  }

  // Hands out the message's existing IO object and makes nothing new, so repeated queries return
  // the same record and the caller must not dispose of it.
  static CorvidObject* ZEL_CALL QueryRelatedObject(SystemSelf self, uint32_t which) {
    auto [owner, object] = Find(self);
    Object* related = which == corvid::kRelatedIoSelector ? object.presetIo : nullptr;
    owner.Log(object, "QueryRelatedObject")
        .Decimal(static_cast<int32_t>(which))
        .Add(") -> ")
        .Add(related == nullptr ? "null" : related->name);
    return related == nullptr ? nullptr : &related->record;
  }

  static int32_t ZEL_CALL MakeChildObject(SystemSelf self, CorvidObject** outObject,
                                          uint32_t interfaceId, uint32_t reserved1,
                                          uint32_t reserved2) {
    auto [owner, object] = Find(self);
    // The reference points into the call log, so the new object's name can be appended once it is
    // known. A refused call keeps its line without an arrow.
    Text& line = owner.Log(object, "MakeChildObject")
                     .Decimal(static_cast<int32_t>(interfaceId))
                     .Add(", ")
                     .Decimal(static_cast<int32_t>(reserved1))
                     .Add(", ")
                     .Decimal(static_cast<int32_t>(reserved2))
                     .Add(')');
    // A stored 0 means no refusal was set. The refusal comes before the check of the out pointer
    // and before any object is made.
    if (int32_t refusal = owner.refusals_[static_cast<int>(Operation::kMakeChildObject)]) {
      return refusal;
    }
    if (!EmptyOut(owner, object, "MakeChildObject", outObject)) return result::kInvalidArgument;
    const char* prefix = interfaceId == corvid::kMessageReceiverInterfaceId ? "receiver" : "child";
    // The child starts unfinished; AddMessageHandler refuses it until FinishCreation has run.
    Object& child = owner.Add(Kind::kChild, prefix, owner.plainTable_);
    line.Add(" -> ").Add(child.name);
    *outObject = &child.record;
    return result::kNoError;
  }

  static int32_t ZEL_CALL FinishCreation(SystemSelf self) {
    auto [owner, object] = Find(self);
    owner.Log(object, "FinishCreation").Add(')');
    // A refused call leaves the object unfinished, so it cannot take message handlers afterwards.
    if (int32_t refusal = owner.refusals_[static_cast<int>(Operation::kFinishCreation)]) {
      return refusal;
    }
    if (object.finished) {
      owner.Error(Text(object.name).Add(".FinishCreation: already finished"));
      return result::kInvalidState;
    }
    object.finished = true;
    return result::kNoError;
  }

  static int32_t ZEL_CALL DisposeObject(SystemSelf self) {
    auto [owner, object] = Find(self);
    owner.Log(object, "DisposeObject").Add(')');
    // Disposal is just counted and the slot is kept. A later call on the object can still be
    // matched and reported, and a second disposal raises the count to 2.
    ++object.disposals;
    return result::kNoError;
  }

  static int32_t ZEL_CALL AddMessageHandler(SystemSelf self, uint32_t messageClass,
                                            uint32_t reserved1, CorvidObject* root,
                                            uint32_t reserved2, uint32_t reserved3,
                                            uint32_t reserved4, uint32_t reserved5) {
    auto [owner, object] = Find(self);
    Text& line = owner.Log(object, "AddMessageHandler");
    line.Decimal(static_cast<int32_t>(messageClass)).Add(", ");
    line.Decimal(static_cast<int32_t>(reserved1)).Add(", ").Add(owner.NameOf(root));
    const uint32_t more[] = {reserved2, reserved3, reserved4, reserved5};
    for (uint32_t reserved : more) line.Add(", ").Decimal(static_cast<int32_t>(reserved));
    line.Add(')');
    if (!object.finished) {
      owner.Error(Text(object.name).Add(".AddMessageHandler before FinishCreation"));
      return result::kNotReady;
    }
    // The result tells whether a refusal was set, not the class, so class 0 can be refused as
    // well. The call has been logged by now, which is why refused registrations appear in the
    // expected lines.
    if (owner.refusedClassResult_ != 0 && owner.refusedClass_ == messageClass) {
      return owner.refusedClassResult_;
    }
    // HandlerIndex gives handlerCount for a class that is not there, so any other value means the
    // class is already held. The second test keeps the append below within the array.
    if (HandlerIndex(object, messageClass) != object.handlerCount ||
        object.handlerCount == sizeof object.handlerClasses / sizeof(uint32_t)) {
      owner.Error(Text(object.name).Add(".AddMessageHandler: class registered twice"));
      return result::kAlreadyExists;
    }
    object.handlerClasses[object.handlerCount++] = messageClass;
    return result::kNoError;
  }

  static int32_t ZEL_CALL RemoveMessageHandler(SystemSelf self, uint32_t messageClass,
                                               CorvidObject* root) {
    auto [owner, object] = Find(self);
    owner.Log(object, "RemoveMessageHandler")
        .Decimal(static_cast<int32_t>(messageClass))
        .Add(", ")
        .Add(owner.NameOf(root))
        .Add(')');
    uint32_t index = HandlerIndex(object, messageClass);
    if (index == object.handlerCount) {
      owner.Error(Text(object.name).Add(".RemoveMessageHandler: class not registered"));
      return result::kNotFound;
    }
    // The last class fills the gap: removing 1 from {1, 2, 5} leaves {5, 2}. Order does not matter
    // because HandlerIndex scans the list. If the removed class is the last one, it is copied onto
    // itself and cut off by the lower count.
    object.handlerClasses[index] = object.handlerClasses[--object.handlerCount];
    return result::kNoError;
  }

  // Null means either that the property was not written or that null was written to it.
  static void* ZEL_CALL ReadPointerProperty(SystemSelf self, uint32_t propertyId) {
    auto [owner, object] = Find(self);
    owner.Log(object, "ReadPointerProperty").Hex(propertyId).Add(')');
    return StoredPointer(object, propertyId);
  }

  static int32_t ZEL_CALL WritePointerProperty(SystemSelf self, uint32_t propertyId, void* value) {
    auto [owner, object] = Find(self);
    owner.Log(object, "WritePointerProperty")
        .Hex(propertyId)
        .Add(value == nullptr ? ", null)" : ", ptr)");
    // An existing id is overwritten in place, so an id has one entry at most and StoredPointer can
    // stop at the first match. It also lets a full table still accept new values for known ids.
    for (uint32_t i = 0; i < object.pointerCount; ++i) {
      if (object.pointers[i].id == propertyId) {
        object.pointers[i].value = value;
        return result::kNoError;
      }
    }
    if (object.pointerCount == sizeof object.pointers / sizeof object.pointers[0]) {
      return result::kOutOfSpace;
    }
    object.pointers[object.pointerCount++] = {propertyId, value};
    return result::kNoError;
  }

  // --- own operations of the root ---

  static int32_t ZEL_CALL ResolvePropertyId(CorvidObject* self, uint32_t* outPropertyId,
                                            const zel::char16* name, uint32_t value) {
    auto [owner, object] = Find(self);
    Text& line = owner.Log(object, "ResolvePropertyId");
    if (name == nullptr) {
      line.Add("null");
    } else {
      line.Add('"').Wide(name).Add('"');
    }
    line.Add(", ").Decimal(static_cast<int32_t>(value)).Add(')');
    if (outPropertyId == nullptr || name == nullptr) return result::kInvalidArgument;
    for (uint32_t i = 0; i < owner.propertyNameCount_; ++i) {
      const PropertyName& entry = owner.propertyNames_[i];
      // Name and selector must both match. On kNotFound the caller's id is left unchanged.
      if (entry.selector == value && SameWide(entry.name, name)) {
        *outPropertyId = entry.propertyId;
        line.Add(" -> ").Hex(entry.propertyId);
        return result::kNoError;
      }
    }
    return result::kNotFound;
  }

  static int32_t ZEL_CALL FindStructureDescriptor(CorvidObject* self,
                                                  const corvid::StructureDescriptor** out,
                                                  uint32_t typeId) {
    auto [owner, object] = Find(self);
    owner.Log(object, "FindStructureDescriptor").Hex(typeId).Add(')');
    if (out == nullptr) return result::kInvalidArgument;
    // Recorded but not refused: the lookup goes on and overwrites the pointer when it finds the
    // type.
    if (*out != nullptr) owner.Error(Text("FindStructureDescriptor: out not null on entry"));
    for (uint32_t i = 0; i < owner.structureCount_; ++i) {
      if (owner.structures_[i].typeId == typeId) {
        *out = owner.structures_[i].descriptor;
        return result::kNoError;
      }
    }
    return result::kNotFound;
  }

  static int32_t ZEL_CALL RequestModule(CorvidObject* self, void** outHandle, const char* name,
                                        uint32_t nameLength, int32_t mode) {
    auto [owner, object] = Find(self);
    owner.Log(object, "RequestModule")
        .Add(Quoted(name, nameLength))
        .Add(", ")
        .Decimal(static_cast<int32_t>(nameLength))
        .Add(", ")
        .Decimal(mode)
        .Add(')');
    if (int32_t refusal = owner.refusals_[static_cast<int>(Operation::kRequestModule)]) {
      return refusal;
    }
    if (outHandle == nullptr || name == nullptr) return result::kInvalidArgument;
    // Reads the character just behind the stated length. "params.ppl" with length 10 needs its
    // terminator at index 10, so a length that is too short is noticed here.
    if (name[nameLength] != '\0') owner.Error(Text("RequestModule: name not NUL-terminated"));
    *outHandle = &owner.moduleHandle_;
    return result::kNoError;
  }

  // --- own operations of message objects, items and enumerations ---

  static int32_t ZEL_CALL CreateRelatedObject(CorvidObject* self, CorvidObject** outObject,
                                              uint32_t reserved) {
    auto [owner, object] = Find(self);
    Text& line =
        owner.Log(object, "CreateRelatedObject").Decimal(static_cast<int32_t>(reserved)).Add(')');
    // The kind is checked first, so the code below can rely on object.message, which MakeMessage
    // sets for each message object.
    if (!IsKind(owner, object, Kind::kMessage, "CreateRelatedObject") ||
        !EmptyOut(owner, object, "CreateRelatedObject", outObject)) {
      return result::kInvalidArgument;
    }
    Object& item = owner.Add(Kind::kItem, "item", &owner.itemTable_);
    // The item shares the test's child array with the message and does not copy it, so the array
    // must outlive both.
    item.children = object.message->children;
    item.childCount = object.message->childCount;
    line.Add(" -> ").Add(item.name);
    *outObject = &item.record;
    return result::kNoError;
  }

  static int32_t ZEL_CALL IOCreate(CorvidObject* self, CorvidObject** outIo, uint32_t reserved,
                                   uint32_t mode1, uint32_t mode2) {
    auto [owner, object] = Find(self);
    Text& line = owner.Log(object, "IOCreate");
    line.Decimal(static_cast<int32_t>(reserved)).Add(", ");
    line.Decimal(static_cast<int32_t>(mode1)).Add(", ").Decimal(static_cast<int32_t>(mode2));
    line.Add(')');
    if (!IsKind(owner, object, Kind::kItem, "IOCreate") ||
        !EmptyOut(owner, object, "IOCreate", outIo)) {
      return result::kInvalidArgument;
    }
    // An IO object gets the plain table, in which all slots are reserved. System operations such
    // as DisposeObject work on it, but calling one of its own operations stops the run.
    Object& io = owner.Add(Kind::kIo, "io", owner.plainTable_);
    line.Add(" -> ").Add(io.name);
    *outIo = &io.record;
    return result::kNoError;
  }

  static int32_t ZEL_CALL ResetEnumeration(CorvidObject* self, uint32_t reserved) {
    auto [owner, object] = Find(self);
    owner.Log(object, "ResetEnumeration").Decimal(static_cast<int32_t>(reserved)).Add(')');
    if (!IsKind(owner, object, Kind::kEnumeration, "ResetEnumeration")) {
      return result::kInvalidState;
    }
    // Step 0 lies before the first child, so StepEnumeration has to be called again before
    // OpenChild finds anything.
    object.step = 0;
    return result::kNoError;
  }

  // On an item: a new enumeration of its children. On an enumeration: its current child.
  static int32_t ZEL_CALL OpenChild(CorvidObject* self, CorvidObject** outObject) {
    auto [owner, object] = Find(self);
    Text& line = owner.Log(object, "OpenChild").Add(')');
    // Checked before anything is made, so a null out pointer does not leave behind an object
    // nobody can dispose of.
    if (!EmptyOut(owner, object, "OpenChild", outObject)) return result::kInvalidArgument;
    Object* opened = nullptr;
    if (object.kind == Kind::kItem) {
      opened = &owner.Add(Kind::kEnumeration, "enum", &owner.itemTable_);
      opened->children = object.children;
      opened->childCount = object.childCount;
    } else if (object.kind == Kind::kEnumeration && CurrentChild(owner, object) != nullptr) {
      // The new item gets no children, so an enumeration opened on it ends at its first step.
      opened = &owner.Add(Kind::kItem, "item", &owner.itemTable_);
    } else {
      return result::kInvalidState;
    }
    line.Add(" -> ").Add(opened->name);
    *outObject = &opened->record;
    return result::kNoError;
  }

  static int32_t ZEL_CALL StepEnumeration(CorvidObject* self) {
    auto [owner, object] = Find(self);
    owner.Log(object, "StepEnumeration").Add(')');
    if (!IsKind(owner, object, Kind::kEnumeration, "StepEnumeration")) {
      return result::kInvalidState;
    }
    // The step is 0 before the first child, 1 to childCount on a child, and childCount + 1 past
    // the end. With two children the calls give 1, 2, then 3 with kNotFound, and further calls
    // stay at 3.
    if (object.step >= object.childCount) {
      object.step = object.childCount + 1;
      return result::kNotFound;
    }
    ++object.step;
    return result::kNoError;
  }

  static int32_t ZEL_CALL PrepareItem(CorvidObject* self) {
    auto [owner, object] = Find(self);
    owner.Log(object, "PrepareItem").Add(')');
    // Nothing about the item changes; the log line is the effect a test can observe.
    if (!IsKind(owner, object, Kind::kItem, "PrepareItem")) return result::kInvalidState;
    return result::kNoError;
  }

  // --- helpers ---

  static bool SameWide(const wchar_t* left, const wchar_t* right) {
    // Equality is tested before the terminator, so reaching 0 means both strings end together.
    // "Send" and "Sender" differ at index 4, where one has its terminator and the other an 'e'.
    for (;; ++left, ++right) {
      if (*left != *right) return false;
      if (*left == 0) return true;
    }
  }

  // Returns the position of the class, or handlerCount when it is not registered. Callers compare
  // with handlerCount, and an object without handlers gives 0 for both.
  static uint32_t HandlerIndex(const Object& object, uint32_t messageClass) {
    uint32_t index = 0;
    while (index < object.handlerCount && object.handlerClasses[index] != messageClass) ++index;
    return index;
  }

  static void* StoredPointer(const Object& object, uint32_t propertyId) {
    for (uint32_t i = 0; i < object.pointerCount; ++i) {
      if (object.pointers[i].id == propertyId) return object.pointers[i].value;
    }
    return nullptr;
  }

  static const Child* CurrentChild(Corvid& corvid, const Object& enumeration) {
    // The step counts from 1, so step 1 is children[0]. Both ends, before the first child and past
    // the last, are errors of the caller.
    if (enumeration.step == 0 || enumeration.step > enumeration.childCount) {
      corvid.Error(Text(enumeration.name).Add(": no current child"));
      return nullptr;
    }
    return &enumeration.children[enumeration.step - 1];
  }

  static bool IsKind(Corvid& corvid, const Object& object, Kind kind, const char* operation) {
    if (object.kind == kind) return true;
    corvid.Error(Text(object.name).Add('.').Add(operation).Add(": not an object of its kind"));
    return false;
  }

  // Returns whether the result may be written. A null pointer blocks the operation; a pointer that
  // still holds a value is recorded as an error, but the operation goes on and overwrites it.
  static bool EmptyOut(Corvid& corvid, const Object& object, const char* operation,
                       CorvidObject** out) {
    if (out != nullptr && *out == nullptr) return true;
    corvid.Error(Text(object.name).Add('.').Add(operation).Add(": out null or not empty"));
    return out != nullptr;
  }
};

Corvid::Corvid() {
  uint32_t slot = 0;
  while (slot < kMaxLive && live_[slot] != nullptr) ++slot;
  if (slot == kMaxLive) Abort("too many Corvids live at once");
  live_[slot] = this;

  // The fill comes first and the known operations then replace their slots. What is left stops the
  // run with a message when the module calls it.
  FillWith(systemTable_, &ReservedSystemSlot);
  systemTable_.ReadPropertyBytes = &Operations::ReadPropertyBytes;
  systemTable_.ReadFlagProperty = &Operations::ReadFlagProperty;
  systemTable_.ReadUInt32Property = &Operations::ReadUInt32Property;
  systemTable_.QueryRelatedObject = &Operations::QueryRelatedObject;
  systemTable_.MakeChildObject = &Operations::MakeChildObject;
  systemTable_.FinishCreation = &Operations::FinishCreation;
  systemTable_.DisposeObject = &Operations::DisposeObject;
  systemTable_.AddMessageHandler = &Operations::AddMessageHandler;
  systemTable_.RemoveMessageHandler = &Operations::RemoveMessageHandler;
  systemTable_.ReadPointerProperty = &Operations::ReadPointerProperty;
  systemTable_.WritePointerProperty = &Operations::WritePointerProperty;

  FillWith(rootTable_, &ReservedRootSlot);
  rootTable_.ResolvePropertyId = &Operations::ResolvePropertyId;
  rootTable_.FindStructureDescriptor = &Operations::FindStructureDescriptor;
  rootTable_.RequestModule = &Operations::RequestModule;

  FillWith(messageTable_, &ReservedObjectSlot);
  messageTable_.table.CreateRelatedObject = &Operations::CreateRelatedObject;

  // Items and enumerations share this table, so the slot does not tell the two apart; the
  // operations look at the object's kind themselves.
  FillWith(itemTable_, &ReservedObjectSlot);
  itemTable_.table.IOCreate = &Operations::IOCreate;
  itemTable_.table.ResetEnumeration = &Operations::ResetEnumeration;
  itemTable_.table.OpenChild = &Operations::OpenChild;
  itemTable_.table.StepEnumeration = &Operations::StepEnumeration;
  itemTable_.table.PrepareItem = &Operations::PrepareItem;

  FillWith(plainTable_, &ReservedObjectSlot);

  Object& root = Add(Kind::kRoot, "root", &rootTable_);
  // Host-owned objects must not be disposed of by the module; FirstWrongDisposal checks for that.
  root.hostOwned = true;
  root.finished = true;
  // Add numbers each name and would leave "root1" here, while the expected lines say "root".
  memcpy(root.name, "root", sizeof "root");
}

// Frees the slot for another Corvid. A call on one of this Corvid's objects afterwards finds no
// owner and aborts.
Corvid::~Corvid() {
  for (Corvid*& live : live_) {
    if (live == this) live = nullptr;
  }
}

// Takes the next slot of a fixed array. Slots are neither moved nor reused, so records and
// references handed out stay valid as more objects are made.
Object& Corvid::Add(Kind kind, const char* prefix, const void* ownTable) {
  if (objectCount_ == kMaxObjects) Abort("the mini Corvid has no room for another object");
  Object& object = objects_[objectCount_++];
  // Zeroing makes the object unfinished, undisposed, owned by the module and without handlers or
  // properties; callers then set what differs.
  memset(&object, 0, sizeof object);
  object.record.ownTable = ownTable;
  object.record.systemTable = &systemTable_;
  object.kind = kind;
  Text name(prefix);
  name.Decimal(static_cast<int32_t>(NextNumber(prefix)));
  // Up to 14 characters are copied with their terminator. A longer name fills all 16 bytes, and
  // the next line cuts it to 15 characters.
  memcpy(object.name, name.c_str(), name.length() < 15 ? name.length() + 1 : 16);
  object.name[15] = '\0';
  return object;
}

// Keeps a pointer to the content, so the content must live as long as the message is used.
corvid::CorvidObject* Corvid::MakeMessage(const MessageContent& content) {
  Object& message = Add(Kind::kMessage, "message", &messageTable_);
  message.hostOwned = true;
  message.finished = true;
  message.message = &content;
  if (content.presetIo) {
    Object& io = Add(Kind::kIo, "presetio", plainTable_);
    io.hostOwned = true;
    io.finished = true;
    message.presetIo = &io;
  }
  return &message.record;
}

// A finished object that holds neither handlers nor pointer properties. Deliver skips it, and a
// receive procedure called with it finds no context.
corvid::CorvidObject* Corvid::MakeStranger() {
  Object& stranger = Add(Kind::kChild, "stranger", plainTable_);
  stranger.hostOwned = true;
  stranger.finished = true;
  return &stranger.record;
}

// The table is kept by pointer, not copied, so it has to outlive the calls that look names up.
void Corvid::SetPropertyNames(const PropertyName* names, uint32_t count) {
  propertyNames_ = names;
  propertyNameCount_ = count;
}

void Corvid::SetStructures(const StructureEntry* entries, uint32_t count) {
  structures_ = entries;
  structureCount_ = count;
}

// A result of 0 lifts an earlier refusal, because the operations read 0 as none.
void Corvid::Refuse(Operation operation, int32_t result) {
  refusals_[static_cast<int>(operation)] = result;
}

void Corvid::RefuseHandlerClass(uint32_t messageClass, int32_t result) {
  refusedClass_ = messageClass;
  refusedClassResult_ = result;
}

// Calls each live object that holds the class, in order of creation. With several receivers the
// last answer is returned; with none it stays kNoReceiver.
int32_t Corvid::Deliver(uint32_t messageClass, uint32_t messageId, CorvidObject* messageObject,
                        const void* data, uint32_t size) {
  int32_t answer = kNoReceiver;
  // The count is read anew each round because the module may make objects during a delivery. These
  // are visited too, but are passed over unless they hold the class.
  for (uint32_t i = 0; i < objectCount_; ++i) {
    Object& receiver = objects_[i];
    if (receiver.disposals != 0 ||
        Operations::HandlerIndex(receiver, messageClass) == receiver.handlerCount) {
      continue;
    }
    void* stored = Operations::StoredPointer(receiver, corvid::kReceiveProcedureProperty);
    if (stored == nullptr) {
      Error(Text(receiver.name).Add(": a registered receiver without a receive procedure"));
      continue;
    }
    auto procedure = reinterpret_cast<corvid::ReceiveProcedure>(stored);
    answer = procedure(&receiver.record, messageClass, messageId, 0, messageObject, 0, data, size);
  }
  return answer;
}

// Meant for the test's own checks: it bypasses the lookup the operations use, so it logs nothing
// and records no error, even for a disposed object.
void* Corvid::PointerProperty(const CorvidObject* record, uint32_t propertyId) const {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (&objects_[i].record == record) {
      return Operations::StoredPointer(objects_[i], propertyId);
    }
  }
  return nullptr;
}

const Object* Corvid::Find(const char* name) const {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (SameText(objects_[i].name, name)) return &objects_[i];
  }
  return nullptr;
}

const char* Corvid::Name(const CorvidObject* record) const {
  if (record == nullptr) return "null";
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (&objects_[i].record == record) return objects_[i].name;
  }
  return "unknown";
}

// Disposal is not considered, unlike in Deliver: a receiver disposed of with its class still
// registered counts here.
bool Corvid::IsRegistered(uint32_t messageClass) const {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (Operations::HandlerIndex(objects_[i], messageClass) != objects_[i].handlerCount) {
      return true;
    }
  }
  return false;
}

// Host-owned objects must have 0 disposals and module-made ones exactly 1, so a leak (0) and a
// double disposal (2) are both reported. Null means all counts are right.
const Object* Corvid::FirstWrongDisposal() const {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    const Object& object = objects_[i];
    if (object.disposals != (object.hostOwned ? 0u : 1u)) return &object;
  }
  return nullptr;
}

// Counts what the module made and has not yet disposed of, which can be checked in mid-run, when
// FirstWrongDisposal would still object to live receivers.
uint32_t Corvid::LiveMadeObjects() const {
  uint32_t live = 0;
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (!objects_[i].hostOwned && objects_[i].disposals == 0) ++live;
  }
  return live;
}

Object* Corvid::FromRecord(const CorvidObject* record) {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    // A disposed object is still returned, with an error recorded, so the operation can log its
    // call and answer instead of aborting.
    if (&objects_[i].record == record) return Usable(objects_[i]);
  }
  return nullptr;
}

Object* Corvid::FromSystemSelf(SystemSelf self) {
  for (uint32_t i = 0; i < objectCount_; ++i) {
    if (corvid::SystemSelfOf(&objects_[i].record) == self) return Usable(objects_[i]);
  }
  return nullptr;
}

// Objects are numbered per name prefix: receiver1, receiver2, item1, ...
uint32_t Corvid::NextNumber(const char* prefix) {
  for (uint32_t i = 0; i < kMaxObjects; ++i) {
    // The first free entry is claimed for a new prefix, so the count starts there and the first
    // object gets 1. The pointer itself is kept, so prefixes must be string literals or live as
    // long. One object brings at most one new prefix, so kMaxObjects entries are enough.
    if (prefixes_[i].prefix == nullptr) prefixes_[i].prefix = prefix;
    if (SameText(prefixes_[i].prefix, prefix)) return ++prefixes_[i].count;
  }
  return 0;
}

// Operations on a disposed object are errors; DisposeObject counts a second disposal.
Object* Corvid::Usable(Object& object) {
  if (object.disposals != 0) Error(Text(object.name).Add(": called after its disposal"));
  return &object;
}

// For arguments the module passes: a record this Corvid does not know is an error, while null is
// accepted and logged as "null". Name gives the same text without recording anything.
const char* Corvid::NameOf(const CorvidObject* record) {
  const char* name = Name(record);
  if (SameText(name, "unknown")) Error(Text("an object argument this Corvid did not make"));
  return name;
}

// Starts the line and leaves the arguments and the closing bracket to the caller.
Text& Corvid::Log(const Object& object, const char* operation) {
  // Once the log is full, further calls share one spare line and each records an error, so callers
  // still get a valid line to write to and the loss does not pass unnoticed.
  Text& line = callCount_ < kMaxCalls ? calls_[callCount_++] : overflowLine_;
  if (&line == &overflowLine_) Error(Text("the call log is full"));
  line = Text(object.name);
  return line.Add('.').Add(operation).Add('(');
}

void Corvid::Error(const Text& text) {
  // Errors beyond kMaxErrors lose their text but are still counted, so the count can be larger
  // than the number of texts kept.
  if (errorCount_ < kMaxErrors) errors_[errorCount_] = text;
  ++errorCount_;
}

}  // namespace mini
