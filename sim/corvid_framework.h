// The simulated Corvid framework: a root object and the objects made through it, each a
// corvid::CorvidObject record on the one shared system table. Implemented operations
// are logged as "<object>.<Operation>(<args>)"; every other slot records "<slot> called"
// as an error and fails. Thread-safe; receive procedures run without the lock held.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvid/corvid.h"
#include "sim/error_log.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace sim {

// What Deliver returns when no live object registered the message class.
constexpr int32_t kNoReceiver = zel::result::kNotFound;

struct CorvidOperations;

// One child of an item's content, as an enumeration over the item yields it.
struct ItemChild {
  std::string node;         // the content an object opened for this child shows
  bool preparable = false;  // the enumeration's flag 0x20601000 while it stands here
};

class Corvid {
 public:
  Corvid();
  ~Corvid();
  Corvid(const Corvid&) = delete;
  Corvid& operator=(const Corvid&) = delete;

  corvid::CorvidObject* Root() const;
  // Makes a finished object directly, without logging: a message object for Deliver.
  corvid::CorvidObject* MakeObject(uint32_t interfaceId = 0);
  // Makes a finished item object showing node, without logging. On an item, IOCreate
  // makes an IO object and OpenChild an enumeration over node's children; on an
  // enumeration, StepEnumeration moves to the next child (negative past the last) and
  // OpenChild opens the current child as an item showing that child's node.
  corvid::CorvidObject* MakeItem(const std::string& node);
  // Makes a finished message object, without logging: its object kind (0x21400080) is 12
  // and its first own operation makes a new item showing node, which the caller owns.
  corvid::CorvidObject* MakeMessageObject(const std::string& node);
  // What QueryRelatedObject(which) on object answers; null until set.
  bool SetRelatedObject(const std::string& object, uint32_t which,
                        const corvid::CorvidObject* related);
  // What the root's ResolvePropertyId answers for name and value; kNotFound otherwise.
  void SetPropertyId(const std::u16string& name, uint32_t value, uint32_t propertyId);
  // The children of node in enumeration order; a node never given children has none.
  void SetChildren(const std::string& node, std::vector<ItemChild> children);
  // The node an item or enumeration object shows; "" for any other object.
  std::string NodeOf(const std::string& object) const;

  // Property storage, as the read operations see it. False (and an error) for an unknown
  // object name.
  bool SetPointerProperty(const std::string& object, uint32_t propertyId, void* value);
  bool SetUInt32Property(const std::string& object, uint32_t propertyId, uint32_t value);
  bool SetFlagProperty(const std::string& object, uint32_t propertyId, bool value);
  bool SetBytesProperty(const std::string& object, uint32_t propertyId, std::vector<uint8_t> bytes);
  // The nth ReadPropertyBytes of propertyId on object from now (1 = the next), an injected
  // failure included, finds bytes stored there, as if the property changed just before the
  // call. Several changes may be pending at once. False (and an error) for an unknown name.
  bool ChangeBytesPropertyBeforeRead(const std::string& object, uint32_t propertyId,
                                     std::vector<uint8_t> bytes, uint64_t nth = 1);
  // What FindStructureDescriptor answers for typeId: descriptor written out, result
  // returned. An unregistered id returns kNotFound and writes nothing. Not logged.
  void SetStructureDescriptor(uint32_t typeId, const corvid::StructureDescriptor* descriptor,
                              int32_t result = zel::result::kNoError);
  // The stored pointer property, null when none; not logged.
  void* PointerProperty(const std::string& object, uint32_t propertyId) const;
  void* PointerProperty(const corvid::CorvidObject* object, uint32_t propertyId) const;

  std::vector<std::string> Calls() const;
  void ClearCalls();
  // The nth call from now of operation (its name as logged) returns result without effect.
  // ReadPointerProperty then returns null, ReadUInt32Property and ReadFlagProperty the
  // result itself. Several injections may be pending at once.
  void FailOperation(const std::string& operation, int32_t result, uint64_t nth = 1);
  // As FailOperation, but the call takes effect first (an object it makes is made and
  // handed out) and then returns result. Honoured by IOCreate, OpenChild and
  // CreateRelatedObject.
  void FailOperationAfterEffect(const std::string& operation, int32_t result, uint64_t nth = 1);

  // Called at the start of every AddMessageHandler and RemoveMessageHandler on the calling
  // thread, before the sim takes any lock, so that it may raise a structured exception in
  // Corvid's place (tests). Null: none.
  typedef void (*HandlerOperationHook)(const char* operation, uint32_t messageClass, void* context);
  void SetHandlerOperationHook(HandlerOperationHook hook, void* context);
  // Called at the start of every operation on an object of this sim (its name as logged),
  // before the operation takes effect and with no lock of the sim held, for the same purpose.
  typedef void (*OperationHook)(const char* operation, void* context);
  void SetOperationHook(OperationHook hook, void* context);

  // Names of the objects made and not disposed, in creation order; the root excluded.
  std::vector<std::string> LiveObjects() const;
  // Drops the records of disposed objects, so that a long run keeps only the live ones. A
  // later call on a dropped record is an error, as on a record this sim did not make; a
  // Deliver that may still reach a disposed receiver must not run meanwhile.
  void ForgetDisposedObjects();
  // DisposeObject calls that reached the object (injected failures excluded).
  int DisposeCount(const std::string& name) const;
  // Message classes registered on the object, in registration order.
  std::vector<uint32_t> HandlerClasses(const std::string& object) const;
  // The Corvid interface id the object was made with; 0 for the root or an unknown name.
  uint32_t InterfaceIdOf(const std::string& object) const;
  std::vector<std::string> Errors() const;
  // The record of the named object, null when there is none.
  corvid::CorvidObject* Object(const std::string& name) const;
  // "root", "objectN", "null" for null, "unknown" for a record this sim did not make.
  std::string Name(const corvid::CorvidObject* object) const;

  // Calls the receive procedure (pointer property 0x21F01000) of every live object that
  // registered messageClass, in creation order. Returns the last result, or kNoReceiver.
  int32_t Deliver(uint32_t messageClass, uint32_t messageId, corvid::CorvidObject* messageObject,
                  const void* data, uint32_t size);

 private:
  friend struct CorvidOperations;
  struct Entry;
  struct Injection {
    uint64_t remaining;
    int32_t result;
    bool afterEffect;
  };

  Entry& AddEntry(const void* ownTable, uint32_t interfaceId);
  void RunHandlerHook(const char* operation, uint32_t messageClass);
  void RunOperationHook(const char* operation);
  Entry* EntryOf(const corvid::CorvidObject* record) const;
  Entry* EntryNamed(const std::string& name) const;
  static void* StoredPointer(const Entry* entry, uint32_t propertyId);
  Entry* SettableEntry(const std::string& name);
  std::string NameOf(const corvid::CorvidObject* object) const;
  bool TakeInjection(const std::string& operation, int32_t* result, bool* afterEffect);
  void AddInjection(const std::string& operation, Injection injection);
  const std::vector<ItemChild>& ChildrenOf(const std::string& node) const;
  void RecordError(std::string error) { errors_.Add(std::move(error)); }

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;  // the root first, then creation order
  std::unordered_map<const corvid::CorvidObject*, Entry*> byRecord_;
  std::vector<std::string> calls_;
  std::map<std::string, std::vector<Injection>> injections_;
  std::map<std::string, std::vector<ItemChild>> children_;
  std::map<std::pair<std::u16string, uint32_t>, uint32_t> propertyIds_;
  struct DescriptorAnswer {
    const corvid::StructureDescriptor* descriptor;
    int32_t result;
  };
  std::map<uint32_t, DescriptorAnswer> descriptors_;
  uint32_t objectsMade_ = 0;
  HandlerOperationHook handlerHook_ = nullptr;
  void* handlerHookContext_ = nullptr;
  OperationHook operationHook_ = nullptr;
  void* operationHookContext_ = nullptr;
  ErrorLog errors_;
};

}  // namespace sim
