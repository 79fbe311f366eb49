// Corvid objects that implement only what a benchmark's path calls, without the simulated
// Corvid's locks and call log: a message receiver whose context property is a plug-in (or
// a baseline's object), and a root that answers structure descriptors from a table.
#pragma once

#include <stdint.h>

#include <map>

#include "corvid/corvid.h"

namespace bench {

// ReadPointerProperty answers the context pointer for the receiver context property and
// null for any other; every other system operation is absent.
class MinimalReceiver {
 public:
  explicit MinimalReceiver(void* context) : record_{{nullptr, &Table()}, context} {}
  MinimalReceiver(const MinimalReceiver&) = delete;
  MinimalReceiver& operator=(const MinimalReceiver&) = delete;

  corvid::CorvidObject* object() { return &record_.object; }

 private:
  struct Record {
    corvid::CorvidObject object;  // first: the record's address is the object's
    void* context;
  };

  static void* ZEL_CALL ReadPointerProperty(corvid::SystemSelf self, uint32_t propertyId) {
    const auto* record = reinterpret_cast<const Record*>(corvid::ObjectOfSystemSelf(self));
    return propertyId == corvid::kReceiverContextProperty ? record->context : nullptr;
  }

  static const corvid::SystemTable& Table() {
    static const corvid::SystemTable table = [] {
      corvid::SystemTable operations{};
      operations.ReadPointerProperty = &ReadPointerProperty;
      return operations;
    }();
    return table;
  }

  Record record_;
};

// FindStructureDescriptor answers the descriptors added, 0x80000050 for any other type id;
// every other operation is absent. Not to be changed while a thread reads through it.
class MinimalRoot {
 public:
  MinimalRoot() : record_{{&Table(), nullptr}, this} {}
  MinimalRoot(const MinimalRoot&) = delete;
  MinimalRoot& operator=(const MinimalRoot&) = delete;

  void Add(uint32_t typeId, const corvid::StructureDescriptor* descriptor) {
    descriptors_[typeId] = descriptor;
  }
  corvid::CorvidObject* object() { return &record_.object; }

 private:
  struct Record {
    corvid::CorvidObject object;  // first: the record's address is the object's
    MinimalRoot* root;
  };

  static int32_t ZEL_CALL FindStructureDescriptor(corvid::CorvidObject* self,
                                                  const corvid::StructureDescriptor** out,
                                                  uint32_t typeId) {
    const MinimalRoot* root = reinterpret_cast<const Record*>(self)->root;
    auto found = root->descriptors_.find(typeId);
    if (found == root->descriptors_.end()) return static_cast<int32_t>(0x80000050u);
    *out = found->second;
    return 0;
  }

  static const corvid::RootTable& Table() {
    static const corvid::RootTable table = [] {
      corvid::RootTable operations{};
      operations.FindStructureDescriptor = &FindStructureDescriptor;
      return operations;
    }();
    return table;
  }

  Record record_;
  std::map<uint32_t, const corvid::StructureDescriptor*> descriptors_;
};

}  // namespace bench
