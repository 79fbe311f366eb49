// A small Corvid of the program's own: the root, the objects the module makes or meets, and
// the operations the module calls on them, each recorded as a line of the call log with its
// arguments ("receiver1.AddMessageHandler(1, 0, root, 0, 0, 0, 0)"). What breaks the module's
// side of the contract (an out pointer not null on entry, an object argument this Corvid did
// not make, a call on a disposed object) is recorded as an error; an operation called on an
// object no live Corvid made, or a reserved slot, stops the program.
#pragma once

#include <stdint.h>

#include "corvid/corvid.h"
#include "text.h"

namespace mini {

// A child below an item, as an enumeration shows it.
struct Child {
  const char* name;
  bool preparable;  // the enumeration's kItemPreparableProperty while it stands on this child
};

// A raw property of a message object.
struct RawProperty {
  uint32_t id;
  const uint8_t* bytes;
  uint32_t count;
};

// ResolvePropertyId's answer for a name and selector.
struct PropertyName {
  const wchar_t* name;
  uint32_t selector;
  uint32_t propertyId;
};

struct StructureEntry {
  uint32_t typeId;
  const corvid::StructureDescriptor* descriptor;
};

// What a message object offers.
struct MessageContent {
  uint32_t objectKind;  // ReadUInt32Property(kObjectKindProperty)
  const RawProperty* properties;
  uint32_t propertyCount;
  const Child* children;  // of the item CreateRelatedObject makes
  uint32_t childCount;
  bool presetIo;  // QueryRelatedObject(kRelatedIoSelector) gives an IO object of the host's
};

enum class Kind { kRoot, kChild, kMessage, kItem, kEnumeration, kIo };

// The operations a test can make Corvid refuse.
enum class Operation { kRequestModule, kMakeChildObject, kFinishCreation, kCount };

struct Object {
  corvid::CorvidObject record;  // first: all the module sees of an object
  Kind kind;
  bool hostOwned;  // the module must never dispose of it
  bool finished;
  char name[16];
  uint32_t disposals;
  struct {
    uint32_t id;
    void* value;
  } pointers[4];
  uint32_t pointerCount;
  uint32_t handlerClasses[8];
  uint32_t handlerCount;
  const MessageContent* message;  // message objects
  const Child* children;          // items and enumerations: the children below
  uint32_t childCount;
  uint32_t step;  // enumerations: children stepped over; the current one is step - 1
  Object* presetIo;
};

class Corvid {
 public:
  static constexpr uint32_t kMaxObjects = 32;
  static constexpr uint32_t kMaxCalls = 160;
  static constexpr uint32_t kMaxErrors = 8;
  // Deliver's answer when no receiver is registered for the class.
  static constexpr int32_t kNoReceiver = 0x7E5E0001;

  Corvid();
  ~Corvid();
  Corvid(const Corvid&) = delete;
  Corvid& operator=(const Corvid&) = delete;

  corvid::CorvidObject* root() { return &objects_[0].record; }

  // Set-up by the host.
  corvid::CorvidObject* MakeMessage(const MessageContent& content);
  // An object Corvid made on its own, never registered anywhere.
  corvid::CorvidObject* MakeStranger();
  void SetPropertyNames(const PropertyName* names, uint32_t count);
  void SetStructures(const StructureEntry* entries, uint32_t count);
  void Refuse(Operation operation, int32_t result);
  void RefuseHandlerClass(uint32_t messageClass, int32_t result);

  // Calls the receive procedure stored in each receiver registered for the class, as Corvid
  // does; the last receiver's result, or kNoReceiver.
  int32_t Deliver(uint32_t messageClass, uint32_t messageId, corvid::CorvidObject* messageObject,
                  const void* data, uint32_t size);
  // What a receiver holds in its properties (null when it holds nothing there).
  void* PointerProperty(const corvid::CorvidObject* object, uint32_t propertyId) const;

  // What was recorded.
  const Text* calls() const { return calls_; }
  uint32_t callCount() const { return callCount_; }
  void ClearCalls() { callCount_ = 0; }
  uint32_t errorCount() const { return errorCount_; }
  const Text* errors() const { return errors_; }
  const Object* Find(const char* name) const;
  // The name of an object of this Corvid's, "null", or "unknown".
  const char* Name(const corvid::CorvidObject* object) const;
  bool IsRegistered(uint32_t messageClass) const;
  // The first object disposed of a wrong number of times: those made through the module's
  // calls once, the host's never. Null when there is none.
  const Object* FirstWrongDisposal() const;
  // Objects made through the module's calls and not yet disposed of.
  uint32_t LiveMadeObjects() const;

 private:
  friend struct Operations;

  Object& Add(Kind kind, const char* prefix, const void* ownTable);
  // The object of this Corvid's, or null.
  Object* FromRecord(const corvid::CorvidObject* record);
  Object* FromSystemSelf(corvid::SystemSelf self);
  Object* Usable(Object& object);
  uint32_t NextNumber(const char* prefix);
  const char* NameOf(const corvid::CorvidObject* record);
  Text& Log(const Object& object, const char* operation);
  void Error(const Text& text);

  static constexpr uint32_t kMaxLive = 4;
  static Corvid* live_[kMaxLive];

  Object objects_[kMaxObjects];
  uint32_t objectCount_ = 0;
  struct {
    const char* prefix;
    uint32_t count;
  } prefixes_[kMaxObjects] = {};
  Text calls_[kMaxCalls];
  uint32_t callCount_ = 0;
  Text overflowLine_;
  Text errors_[kMaxErrors];
  uint32_t errorCount_ = 0;
  const PropertyName* propertyNames_ = nullptr;
  uint32_t propertyNameCount_ = 0;
  const StructureEntry* structures_ = nullptr;
  uint32_t structureCount_ = 0;
  int32_t refusals_[static_cast<int>(Operation::kCount)] = {};
  uint32_t refusedClass_ = 0;
  int32_t refusedClassResult_ = 0;
  char moduleHandle_ = 0;

  corvid::SystemTable systemTable_;
  corvid::RootTable rootTable_;
  // The own tables: the operations the module calls, then stubs.
  struct MessageTable {
    corvid::MessageObjectTable table;
    corvid::ReservedOperation more[7];
  } messageTable_;
  struct ItemTable {
    corvid::ItemTable table;
    corvid::ReservedOperation more[7];
  } itemTable_;
  corvid::ReservedOperation plainTable_[16];
};

}  // namespace mini
