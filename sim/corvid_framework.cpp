#include "sim/corvid_framework.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <utility>

namespace sim {

struct Corvid::Entry {
  enum class Kind { kPlain, kItem, kEnumeration, kIo };

  corvid::CorvidObject record;  // first: all the module ever sees of the object
  std::string name;
  uint32_t interfaceId = 0;
  Kind kind = Kind::kPlain;
  std::string node;  // item and enumeration: the content shown
  size_t step = 0;   // enumeration: children stepped over; the current one is step - 1
  bool prepared = false;
  bool finished = false;
  bool disposed = false;
  int disposeCount = 0;
  std::vector<uint32_t> handlerClasses;
  std::map<uint32_t, void*> pointers;
  std::map<uint32_t, uint32_t> uint32s;
  std::map<uint32_t, bool> flags;
  std::map<uint32_t, std::vector<uint8_t>> bytes;
  struct BytesChange {
    uint32_t propertyId;
    uint64_t remaining;  // reads of propertyId until it applies, this one included
    std::vector<uint8_t> bytes;
  };
  std::vector<BytesChange> bytesChanges;
  std::map<uint32_t, const corvid::CorvidObject*> related;  // QueryRelatedObject answers
  std::string madeNode;  // message object: the node its first own operation's item shows
  bool makesItems = false;
};

namespace {

using corvid::CorvidObject;
using corvid::SystemSelf;

// Which sim made each record, so that an operation can verify its self argument before use.
class Registry {
 public:
  static Registry& Instance() {
    static Registry registry;
    return registry;
  }
  void AddSim(Corvid* sim) {
    std::lock_guard<std::mutex> lock(mutex_);
    sims_.insert(sim);
  }
  void RemoveSim(Corvid* sim) {
    std::lock_guard<std::mutex> lock(mutex_);
    sims_.erase(sim);
    for (auto it = owners_.begin(); it != owners_.end();) {
      it = it->second == sim ? owners_.erase(it) : std::next(it);
    }
  }
  void AddRecord(const CorvidObject* record, Corvid* sim) {
    std::lock_guard<std::mutex> lock(mutex_);
    owners_[record] = sim;
  }
  void RemoveRecord(const CorvidObject* record) {
    std::lock_guard<std::mutex> lock(mutex_);
    owners_.erase(record);
  }
  Corvid* OwnerOf(const CorvidObject* record) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = owners_.find(record);
    return found == owners_.end() ? nullptr : found->second;
  }
  // Runs report on every live sim with the registry locked, so none goes away meanwhile.
  template <class Report>
  void ForEachSim(Report report) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Corvid* sim : sims_) report(*sim);
  }

 private:
  mutable std::mutex mutex_;
  std::set<Corvid*> sims_;
  std::unordered_map<const CorvidObject*, Corvid*> owners_;
};

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

std::string PointerText(const void* pointer) {
  return pointer == nullptr ? "null" : "ptr";
}

// Non-ASCII characters as \uXXXX.
std::string Narrowed(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    if (c >= 0x20 && c < 0x7F) {
      narrow += static_cast<char>(c);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      narrow += escaped;
    }
  }
  return narrow;
}

std::string Quoted(const char* text, uint32_t length) {
  return text == nullptr ? "null" : "\"" + std::string(text, length) + "\"";
}

std::string Joined(std::initializer_list<std::string> arguments) {
  std::string joined;
  for (const std::string& argument : arguments) {
    if (!joined.empty()) joined += ", ";
    joined += argument;
  }
  return joined;
}

const CorvidObject* RecordOf(SystemSelf self) {
  return self == nullptr ? nullptr : corvid::ObjectOfSystemSelf(self);
}

enum class TableKind { kSystem, kRoot, kObject, kItem };

// Own table of the objects made through MakeChildObject and MakeObject: all stubs.
struct ObjectTable {
  corvid::ReservedOperation slots[16];
};

// Own table of item and enumeration objects, with stubs up to the same length.
struct ItemObjectTable {
  corvid::ItemTable item;
  corvid::ReservedOperation more[7];
};
static_assert(sizeof(ItemObjectTable) == sizeof(ObjectTable), "16 slots");

// The module gives a receiver's module handle no meaning; any non-null address does.
char moduleHandle;

}  // namespace

// The operations Corvid's tables point to; friends of Corvid.
struct CorvidOperations {
  // The sim that made a record and its entry, with the sim locked for the whole call.
  class Target {
   public:
    Target(const CorvidObject* record, const char* operation)
        : operation_(operation), sim_(Registry::Instance().OwnerOf(record)) {
      if (sim_ == nullptr) {
        ReportToAll(std::string(operation) + " called on an unknown object");
        return;
      }
      sim_->RunOperationHook(operation);
      lock_ = std::unique_lock<std::mutex>(sim_->mutex_);
      entry_ = sim_->EntryOf(record);
      // Dropped by ForgetDisposedObjects between the two lookups.
      if (entry_ == nullptr) {
        sim_->RecordError(std::string(operation) + " called on a dropped object");
      }
    }

    bool found() const { return entry_ != nullptr; }
    Corvid& sim() const { return *sim_; }
    Corvid::Entry& entry() const { return *entry_; }

    // Logs the call and consumes a pending injection: true when one fired (*result set).
    bool Log(const std::string& arguments, int32_t* result) {
      sim_->calls_.push_back(entry_->name + "." + operation_ + "(" + arguments + ")");
      return sim_->TakeInjection(operation_, result, &afterEffect_);
    }
    // False, with an error and *result set, when the object is already disposed.
    bool Live(int32_t* result) {
      if (!entry_->disposed) return true;
      Error("called on a disposed object");
      *result = zel::result::kInvalidState;
      return false;
    }
    // Logs the call; true when it is to take effect, else *result holds what to return.
    bool Admit(const std::string& arguments, int32_t* result) {
      int32_t injected = 0;
      bool fired = Log(arguments, &injected);
      if (!Live(result)) return false;
      if (fired && afterEffect_) {
        lateResult_ = injected;
        return true;
      }
      if (fired) *result = injected;
      return !fired;
    }
    // What an operation that took effect returns: result, or a result injected after effect.
    int32_t Outcome(int32_t result) const { return lateResult_.value_or(result); }
    void AppendToCall(const std::string& text) { sim_->calls_.back() += text; }
    void Error(const std::string& text) {
      sim_->RecordError(entry_->name + "." + operation_ + ": " + text);
    }
    // The name of an object argument; one this sim did not make is an error.
    std::string ArgumentName(const CorvidObject* object) {
      std::string name = sim_->NameOf(object);
      if (name == "unknown") Error("an object argument this sim did not make");
      return name;
    }

   private:
    const char* operation_;
    Corvid* sim_;
    Corvid::Entry* entry_ = nullptr;
    std::unique_lock<std::mutex> lock_;
    bool afterEffect_ = false;
    std::optional<int32_t> lateResult_;
  };

  static void ReportToAll(const std::string& error) {
    Registry::Instance().ForEachSim([&](Corvid& sim) { sim.RecordError(error); });
  }

  // A slot without a known signature; reports to every sim, it cannot tell its caller.
  template <TableKind kind, size_t slot>
  static void ZEL_CALL ReservedSlot() {
    static const char* const kTableNames[] = {"system", "root", "object", "item"};
    ReportToAll(std::string(kTableNames[static_cast<int>(kind)]) + " slot " + std::to_string(slot) +
                " called");
  }

  template <TableKind kind, size_t first, size_t... offsets>
  static void FillReserved(corvid::ReservedOperation* slots, std::index_sequence<offsets...>) {
    ((slots[offsets] = &ReservedSlot<kind, first + offsets>), ...);
  }
  template <TableKind kind, size_t first, size_t count>
  static void FillReserved(corvid::ReservedOperation (&slots)[count]) {
    FillReserved<kind, first>(slots, std::make_index_sequence<count>());
  }

  static const corvid::SystemTable& SystemTable() {
    static const corvid::SystemTable table = MakeSystemTable();
    return table;
  }
  static const corvid::RootTable& RootTable() {
    static const corvid::RootTable table = MakeRootTable();
    return table;
  }
  static const ObjectTable& OwnTable() {
    static const ObjectTable table = MakeObjectTable();
    return table;
  }
  static const ItemObjectTable& ItemTable() {
    static const ItemObjectTable table = MakeItemTable();
    return table;
  }

  static corvid::SystemTable MakeSystemTable() {
    corvid::SystemTable table{};
    table.ReadPropertyBytes = &ReadPropertyBytes;
    table.ReadFlagProperty = &ReadFlagProperty;
    FillReserved<TableKind::kSystem, 2>(table.reserved2);
    table.ReadUInt32Property = &ReadUInt32Property;
    FillReserved<TableKind::kSystem, 5>(table.reserved5);
    table.QueryRelatedObject = &QueryRelatedObject;
    FillReserved<TableKind::kSystem, 16>(table.reserved16);
    table.MakeChildObject = &MakeChildObject;
    table.FinishCreation = &FinishCreation;
    FillReserved<TableKind::kSystem, 21>(table.reserved21);
    table.DisposeObject = &DisposeObject;
    FillReserved<TableKind::kSystem, 24>(table.reserved24);
    table.AddMessageHandler = &AddMessageHandler;
    table.RemoveMessageHandler = &RemoveMessageHandler;
    FillReserved<TableKind::kSystem, 31>(table.reserved31);
    table.ReadPointerProperty = &ReadPointerProperty;
    table.reserved63 = &ReservedSlot<TableKind::kSystem, 63>;
    table.WritePointerProperty = &WritePointerProperty;
    return table;
  }

  static corvid::RootTable MakeRootTable() {
    corvid::RootTable table{};
    FillReserved<TableKind::kRoot, 0>(table.reserved0);
    table.ResolvePropertyId = &ResolvePropertyId;
    FillReserved<TableKind::kRoot, 6>(table.reserved6);
    table.FindStructureDescriptor = &FindStructureDescriptor;
    FillReserved<TableKind::kRoot, 30>(table.reserved30);
    table.RequestModule = &RequestModule;
    return table;
  }

  static ObjectTable MakeObjectTable() {
    ObjectTable table{};
    FillReserved<TableKind::kObject, 0>(table.slots);
    corvid::MessageObjectTable messageTable{&CreateRelatedObject};
    static_assert(sizeof messageTable == sizeof table.slots[0], "one slot");
    memcpy(&table.slots[0], &messageTable, sizeof messageTable);
    return table;
  }

  // First own operation of a message object: a new item object that the caller owns.
  static int32_t ZEL_CALL CreateRelatedObject(CorvidObject* self, CorvidObject** out,
                                              uint32_t reserved) {
    Target target(self, "CreateRelatedObject");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(std::to_string(reserved), &result)) return result;
    if (!target.entry().makesItems) {
      target.Error("not a message object");
      return zel::result::kNotImplemented;
    }
    if (!EmptyOut(target, out)) return zel::result::kInvalidArgument;
    HandOut(target, &ItemTable(), Kind::kItem, target.entry().madeNode, out);
    return target.Outcome(zel::result::kNoError);
  }

  static ItemObjectTable MakeItemTable() {
    ItemObjectTable table{};
    table.item.IOCreate = &IOCreate;
    FillReserved<TableKind::kItem, 1>(table.item.reserved1);
    table.item.ResetEnumeration = &ResetEnumeration;
    table.item.OpenChild = &OpenChild;
    table.item.StepEnumeration = &StepEnumeration;
    table.item.reserved7 = &ReservedSlot<TableKind::kItem, 7>;
    table.item.PrepareItem = &PrepareItem;
    FillReserved<TableKind::kItem, 9>(table.more);
    return table;
  }

  using Kind = Corvid::Entry::Kind;

  // False, with an error, when the target is not of the kind the operation needs.
  static bool IsKind(Target& target, Kind kind, const char* what) {
    if (target.entry().kind == kind) return true;
    target.Error(std::string("not ") + what);
    return false;
  }

  // False, with an error, for a null out pointer or one that does not point to null.
  static bool EmptyOut(Target& target, CorvidObject** out) {
    if (out == nullptr) {
      target.Error("null out object");
      return false;
    }
    if (*out != nullptr) target.Error("non-empty out object");
    return true;
  }

  // The child an enumeration stands on, null (with an error) when it stands on none.
  static const ItemChild* CurrentChild(Target& target) {
    const Corvid::Entry& entry = target.entry();
    const auto& children = target.sim().ChildrenOf(entry.node);
    if (entry.step == 0 || entry.step > children.size()) {
      target.Error("no current child");
      return nullptr;
    }
    return &children[entry.step - 1];
  }

  // Makes an object of kind, hands it out and names it in the call's log line.
  static Corvid::Entry& HandOut(Target& target, const void* ownTable, Kind kind,
                                const std::string& node, CorvidObject** out) {
    Corvid::Entry& made = target.sim().AddEntry(ownTable, 0);
    made.kind = kind;
    made.node = node;
    made.finished = true;
    *out = &made.record;
    target.AppendToCall(" -> " + made.name);
    return made;
  }

  static int32_t ZEL_CALL IOCreate(CorvidObject* self, CorvidObject** outIo, uint32_t reserved,
                                   uint32_t mode1, uint32_t mode2) {
    Target target(self, "IOCreate");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(
            Joined({std::to_string(reserved), std::to_string(mode1), std::to_string(mode2)}),
            &result)) {
      return result;
    }
    if (!IsKind(target, Kind::kItem, "an item") || !EmptyOut(target, outIo)) {
      return zel::result::kInvalidArgument;
    }
    HandOut(target, &OwnTable(), Kind::kIo, "", outIo);
    return target.Outcome(zel::result::kNoError);
  }

  static int32_t ZEL_CALL ResetEnumeration(CorvidObject* self, uint32_t reserved) {
    Target target(self, "ResetEnumeration");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(std::to_string(reserved), &result)) return result;
    if (!IsKind(target, Kind::kEnumeration, "an enumeration")) return zel::result::kInvalidState;
    target.entry().step = 0;
    return target.Outcome(zel::result::kNoError);
  }

  // On an item: a new enumeration over its children. On an enumeration: the current child.
  static int32_t ZEL_CALL OpenChild(CorvidObject* self, CorvidObject** outObject) {
    Target target(self, "OpenChild");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit("", &result)) return result;
    if (!EmptyOut(target, outObject)) return zel::result::kInvalidArgument;
    const Corvid::Entry& entry = target.entry();
    if (entry.kind == Kind::kItem) {
      std::string node = entry.node;
      HandOut(target, &ItemTable(), Kind::kEnumeration, node, outObject);
    } else if (entry.kind == Kind::kEnumeration) {
      const ItemChild* child = CurrentChild(target);
      if (child == nullptr) return zel::result::kInvalidState;
      std::string node = child->node;
      HandOut(target, &ItemTable(), Kind::kItem, node, outObject);
    } else {
      target.Error("neither an item nor an enumeration");
      return zel::result::kInvalidState;
    }
    return target.Outcome(zel::result::kNoError);
  }

  static int32_t ZEL_CALL StepEnumeration(CorvidObject* self) {
    Target target(self, "StepEnumeration");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit("", &result)) return result;
    if (!IsKind(target, Kind::kEnumeration, "an enumeration")) return zel::result::kInvalidState;
    Corvid::Entry& entry = target.entry();
    size_t children = target.sim().ChildrenOf(entry.node).size();
    if (entry.step >= children) {
      entry.step = children + 1;
      return zel::result::kNotFound;
    }
    ++entry.step;
    return target.Outcome(zel::result::kNoError);
  }

  static int32_t ZEL_CALL PrepareItem(CorvidObject* self) {
    Target target(self, "PrepareItem");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit("", &result)) return result;
    if (!IsKind(target, Kind::kItem, "an item")) return zel::result::kInvalidState;
    target.entry().prepared = true;
    return target.Outcome(zel::result::kNoError);
  }

  static int32_t ZEL_CALL ReadPropertyBytes(SystemSelf self, uint32_t* outSize, uint32_t propertyId,
                                            void* buffer, uint32_t bufferSize) {
    Target target(RecordOf(self), "ReadPropertyBytes");
    if (!target.found()) return zel::result::kInvalidArgument;
    ApplyBytesChanges(target.entry(), propertyId);
    int32_t result = 0;
    if (!target.Admit(Joined({Hex(propertyId), PointerText(buffer), std::to_string(bufferSize)}),
                      &result)) {
      return result;
    }
    if (outSize == nullptr) {
      target.Error("null out size");
      return zel::result::kInvalidArgument;
    }
    auto& properties = target.entry().bytes;
    auto found = properties.find(propertyId);
    if (found == properties.end()) return zel::result::kPropertyNotFound;
    const std::vector<uint8_t>& bytes = found->second;
    *outSize = static_cast<uint32_t>(bytes.size());
    if (buffer == nullptr) return zel::result::kNoError;
    if (bufferSize < bytes.size()) return zel::result::kBufferTooSmall;
    if (!bytes.empty()) memcpy(buffer, bytes.data(), bytes.size());
    return zel::result::kNoError;
  }

  // Counts this read down on the pending changes of propertyId; those due are stored.
  static void ApplyBytesChanges(Corvid::Entry& entry, uint32_t propertyId) {
    auto& changes = entry.bytesChanges;
    for (auto& change : changes) {
      if (change.propertyId == propertyId && --change.remaining == 0) {
        entry.bytes[propertyId] = std::move(change.bytes);
      }
    }
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const Corvid::Entry::BytesChange& change) {
                                   return change.remaining == 0;
                                 }),
                  changes.end());
  }

  static int32_t ZEL_CALL ReadFlagProperty(SystemSelf self, uint32_t propertyId) {
    Target target(RecordOf(self), "ReadFlagProperty");
    if (!target.found()) return 0;
    int32_t result = 0;
    if (!target.Admit(Hex(propertyId), &result)) return result;
    if (target.entry().kind == Kind::kEnumeration &&
        propertyId == corvid::kItemPreparableProperty) {
      const ItemChild* child = CurrentChild(target);
      return child != nullptr && child->preparable ? 1 : 0;
    }
    auto& flags = target.entry().flags;
    auto found = flags.find(propertyId);
    return found != flags.end() && found->second ? 1 : 0;
  }

  static uint32_t ZEL_CALL ReadUInt32Property(SystemSelf self, uint32_t propertyId) {
    Target target(RecordOf(self), "ReadUInt32Property");
    if (!target.found()) return 0;
    int32_t result = 0;
    if (!target.Admit(Hex(propertyId), &result)) return static_cast<uint32_t>(result);
    auto& values = target.entry().uint32s;
    auto found = values.find(propertyId);
    return found == values.end() ? 0 : found->second;
  }

  static CorvidObject* ZEL_CALL QueryRelatedObject(SystemSelf self, uint32_t which) {
    Target target(RecordOf(self), "QueryRelatedObject");
    if (!target.found()) return nullptr;
    int32_t result = 0;
    if (!target.Admit(std::to_string(which), &result)) return nullptr;
    auto& related = target.entry().related;
    auto found = related.find(which);
    const CorvidObject* answer = found == related.end() ? nullptr : found->second;
    target.AppendToCall(" -> " + target.sim().NameOf(answer));
    return const_cast<CorvidObject*>(answer);
  }

  static int32_t ZEL_CALL MakeChildObject(SystemSelf self, CorvidObject** outObject,
                                          uint32_t interfaceId, uint32_t reserved1,
                                          uint32_t reserved2) {
    Target target(RecordOf(self), "MakeChildObject");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(Joined({std::to_string(interfaceId), std::to_string(reserved1),
                              std::to_string(reserved2)}),
                      &result)) {
      return result;
    }
    if (outObject == nullptr) {
      target.Error("null out object");
      return zel::result::kInvalidArgument;
    }
    Corvid::Entry& child = target.sim().AddEntry(&OwnTable(), interfaceId);
    *outObject = &child.record;
    target.AppendToCall(" -> " + child.name);
    return zel::result::kNoError;
  }

  static int32_t ZEL_CALL FinishCreation(SystemSelf self) {
    Target target(RecordOf(self), "FinishCreation");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit("", &result)) return result;
    if (target.entry().finished) {
      target.Error("creation already finished");
      return zel::result::kInvalidState;
    }
    target.entry().finished = true;
    return zel::result::kNoError;
  }

  static int32_t ZEL_CALL DisposeObject(SystemSelf self) {
    Target target(RecordOf(self), "DisposeObject");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    bool injected = target.Log("", &result);
    Corvid::Entry& entry = target.entry();
    if (entry.disposed) ++entry.disposeCount;
    if (!target.Live(&result) || injected) return result;
    if (&entry == target.sim().entries_.front().get()) {
      target.Error("the root belongs to the host");
      return zel::result::kProhibited;
    }
    ++entry.disposeCount;
    entry.disposed = true;
    return zel::result::kNoError;
  }

  // Holds no lock while the hook runs: a structured exception raised there skips destructors.
  static void RunHandlerHook(const CorvidObject* record, const char* operation,
                             uint32_t messageClass) {
    Corvid* sim = Registry::Instance().OwnerOf(record);
    if (sim != nullptr) sim->RunHandlerHook(operation, messageClass);
  }

  static int32_t ZEL_CALL AddMessageHandler(SystemSelf self, uint32_t messageClass,
                                            uint32_t reserved1, CorvidObject* root,
                                            uint32_t reserved2, uint32_t reserved3,
                                            uint32_t reserved4, uint32_t reserved5) {
    RunHandlerHook(RecordOf(self), "AddMessageHandler", messageClass);
    Target target(RecordOf(self), "AddMessageHandler");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    std::string arguments =
        Joined({std::to_string(messageClass), std::to_string(reserved1), target.ArgumentName(root),
                std::to_string(reserved2), std::to_string(reserved3), std::to_string(reserved4),
                std::to_string(reserved5)});
    if (!target.Admit(arguments, &result)) return result;
    if (!target.entry().finished) {
      target.Error("before FinishCreation");
      return zel::result::kNotReady;
    }
    target.entry().handlerClasses.push_back(messageClass);
    return zel::result::kNoError;
  }

  static int32_t ZEL_CALL RemoveMessageHandler(SystemSelf self, uint32_t messageClass,
                                               CorvidObject* root) {
    RunHandlerHook(RecordOf(self), "RemoveMessageHandler", messageClass);
    Target target(RecordOf(self), "RemoveMessageHandler");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(Joined({std::to_string(messageClass), target.ArgumentName(root)}), &result)) {
      return result;
    }
    auto& classes = target.entry().handlerClasses;
    auto found = std::find(classes.begin(), classes.end(), messageClass);
    if (found == classes.end()) {
      target.Error("class " + std::to_string(messageClass) + " is not registered");
      return zel::result::kNotFound;
    }
    classes.erase(found);
    return zel::result::kNoError;
  }

  static void* ZEL_CALL ReadPointerProperty(SystemSelf self, uint32_t propertyId) {
    Target target(RecordOf(self), "ReadPointerProperty");
    if (!target.found()) return nullptr;
    int32_t result = 0;
    if (!target.Admit(Hex(propertyId), &result)) return nullptr;
    return Corvid::StoredPointer(&target.entry(), propertyId);
  }

  static int32_t ZEL_CALL WritePointerProperty(SystemSelf self, uint32_t propertyId, void* value) {
    Target target(RecordOf(self), "WritePointerProperty");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(Joined({Hex(propertyId), PointerText(value)}), &result)) return result;
    target.entry().pointers[propertyId] = value;
    return zel::result::kNoError;
  }

  static int32_t ZEL_CALL ResolvePropertyId(CorvidObject* self, uint32_t* outPropertyId,
                                            const zel::char16* name, uint32_t value) {
    Target target(self, "ResolvePropertyId");
    if (!target.found()) return zel::result::kInvalidArgument;
    std::u16string text;
    for (const zel::char16* c = name; c != nullptr && *c != 0; ++c)
      text += static_cast<char16_t>(*c);
    std::string shown = name == nullptr ? "null" : "\"" + Narrowed(text) + "\"";
    int32_t result = 0;
    if (!target.Admit(Joined({shown, std::to_string(value)}), &result)) return result;
    if (outPropertyId == nullptr) {
      target.Error("null out property id");
      return zel::result::kInvalidArgument;
    }
    auto& ids = target.sim().propertyIds_;
    auto found = ids.find({text, value});
    if (found == ids.end()) return zel::result::kNotFound;
    *outPropertyId = found->second;
    target.AppendToCall(" -> " + Hex(found->second));
    return zel::result::kNoError;
  }

  static int32_t ZEL_CALL FindStructureDescriptor(CorvidObject* self,
                                                  const corvid::StructureDescriptor** outDescriptor,
                                                  uint32_t typeId) {
    Target target(self, "FindStructureDescriptor");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(Hex(typeId), &result)) return result;
    if (outDescriptor == nullptr) {
      target.Error("null out descriptor");
      return zel::result::kInvalidArgument;
    }
    if (*outDescriptor != nullptr) target.Error("out descriptor not empty");
    const auto& descriptors = target.sim().descriptors_;
    auto found = descriptors.find(typeId);
    if (found == descriptors.end()) return zel::result::kNotFound;
    *outDescriptor = found->second.descriptor;
    return found->second.result;
  }

  static int32_t ZEL_CALL RequestModule(CorvidObject* self, void** outHandle, const char* name,
                                        uint32_t nameLength, int32_t mode) {
    Target target(self, "RequestModule");
    if (!target.found()) return zel::result::kInvalidArgument;
    int32_t result = 0;
    if (!target.Admit(
            Joined({Quoted(name, nameLength), std::to_string(nameLength), std::to_string(mode)}),
            &result)) {
      return result;
    }
    if (outHandle == nullptr || name == nullptr) {
      target.Error("null out handle or name");
      return zel::result::kInvalidArgument;
    }
    if (name[nameLength] != '\0') target.Error("name not zero-terminated at its length");
    *outHandle = &moduleHandle;
    return zel::result::kNoError;
  }
};

Corvid::Corvid() {
  Registry::Instance().AddSim(this);
  std::lock_guard<std::mutex> lock(mutex_);
  AddEntry(&CorvidOperations::RootTable(), 0).finished = true;
}

Corvid::~Corvid() {
  Registry::Instance().RemoveSim(this);
}

// Called with mutex_ held. The first entry is the root.
Corvid::Entry& Corvid::AddEntry(const void* ownTable, uint32_t interfaceId) {
  auto entry = std::make_unique<Entry>();
  entry->record.ownTable = ownTable;
  entry->record.systemTable = &CorvidOperations::SystemTable();
  entry->name = entries_.empty() ? "root" : "object" + std::to_string(++objectsMade_);
  entry->interfaceId = interfaceId;
  Entry& added = *entry;
  entries_.push_back(std::move(entry));
  byRecord_[&added.record] = &added;
  Registry::Instance().AddRecord(&added.record, this);
  return added;
}

Corvid::Entry* Corvid::EntryOf(const corvid::CorvidObject* record) const {
  auto found = byRecord_.find(record);
  return found == byRecord_.end() ? nullptr : found->second;
}

Corvid::Entry* Corvid::EntryNamed(const std::string& name) const {
  for (const auto& entry : entries_) {
    if (entry->name == name) return entry.get();
  }
  return nullptr;
}

// Called with mutex_ held.
Corvid::Entry* Corvid::SettableEntry(const std::string& name) {
  Entry* entry = EntryNamed(name);
  if (entry == nullptr) RecordError("property set on unknown object \"" + name + "\"");
  return entry;
}

std::string Corvid::NameOf(const corvid::CorvidObject* object) const {
  if (object == nullptr) return "null";
  Entry* entry = EntryOf(object);
  return entry == nullptr ? "unknown" : entry->name;
}

// Called with mutex_ held. Counts the call against every injection pending for operation.
bool Corvid::TakeInjection(const std::string& operation, int32_t* result, bool* afterEffect) {
  auto found = injections_.find(operation);
  if (found == injections_.end()) return false;
  bool fired = false;
  for (Injection& injection : found->second) {
    if (--injection.remaining == 0) {
      fired = true;
      *result = injection.result;
      *afterEffect = injection.afterEffect;
    }
  }
  auto& pending = found->second;
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [](const Injection& injection) { return injection.remaining == 0; }),
                pending.end());
  if (pending.empty()) injections_.erase(found);
  return fired;
}

corvid::CorvidObject* Corvid::Root() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return &entries_.front()->record;
}

corvid::CorvidObject* Corvid::MakeObject(uint32_t interfaceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = AddEntry(&CorvidOperations::OwnTable(), interfaceId);
  entry.finished = true;
  return &entry.record;
}

corvid::CorvidObject* Corvid::MakeMessageObject(const std::string& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = AddEntry(&CorvidOperations::OwnTable(), 0);
  entry.finished = true;
  entry.makesItems = true;
  entry.madeNode = node;
  entry.uint32s[corvid::kObjectKindProperty] = corvid::kWrappableObjectKind;
  return &entry.record;
}

bool Corvid::SetRelatedObject(const std::string& object, uint32_t which,
                              const corvid::CorvidObject* related) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr) entry->related[which] = related;
  return entry != nullptr;
}

void Corvid::SetPropertyId(const std::u16string& name, uint32_t value, uint32_t propertyId) {
  std::lock_guard<std::mutex> lock(mutex_);
  propertyIds_[{name, value}] = propertyId;
}

corvid::CorvidObject* Corvid::MakeItem(const std::string& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& entry = AddEntry(&CorvidOperations::ItemTable(), 0);
  entry.kind = Entry::Kind::kItem;
  entry.node = node;
  entry.finished = true;
  return &entry.record;
}

void Corvid::SetChildren(const std::string& node, std::vector<ItemChild> children) {
  std::lock_guard<std::mutex> lock(mutex_);
  children_[node] = std::move(children);
}

std::string Corvid::NodeOf(const std::string& object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryNamed(object);
  return entry == nullptr ? std::string() : entry->node;
}

// Called with mutex_ held.
const std::vector<ItemChild>& Corvid::ChildrenOf(const std::string& node) const {
  static const std::vector<ItemChild> kNone;
  auto found = children_.find(node);
  return found == children_.end() ? kNone : found->second;
}

bool Corvid::SetPointerProperty(const std::string& object, uint32_t propertyId, void* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr) entry->pointers[propertyId] = value;
  return entry != nullptr;
}

bool Corvid::SetUInt32Property(const std::string& object, uint32_t propertyId, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr) entry->uint32s[propertyId] = value;
  return entry != nullptr;
}

bool Corvid::SetFlagProperty(const std::string& object, uint32_t propertyId, bool value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr) entry->flags[propertyId] = value;
  return entry != nullptr;
}

bool Corvid::SetBytesProperty(const std::string& object, uint32_t propertyId,
                              std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr) entry->bytes[propertyId] = std::move(bytes);
  return entry != nullptr;
}

bool Corvid::ChangeBytesPropertyBeforeRead(const std::string& object, uint32_t propertyId,
                                           std::vector<uint8_t> bytes, uint64_t nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = SettableEntry(object);
  if (entry != nullptr && nth != 0) {
    entry->bytesChanges.push_back(Entry::BytesChange{propertyId, nth, std::move(bytes)});
  }
  return entry != nullptr;
}

void Corvid::SetStructureDescriptor(uint32_t typeId, const corvid::StructureDescriptor* descriptor,
                                    int32_t result) {
  std::lock_guard<std::mutex> lock(mutex_);
  descriptors_[typeId] = DescriptorAnswer{descriptor, result};
}

void* Corvid::StoredPointer(const Entry* entry, uint32_t propertyId) {
  if (entry == nullptr) return nullptr;
  auto found = entry->pointers.find(propertyId);
  return found == entry->pointers.end() ? nullptr : found->second;
}

void* Corvid::PointerProperty(const std::string& object, uint32_t propertyId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return StoredPointer(EntryNamed(object), propertyId);
}

void* Corvid::PointerProperty(const corvid::CorvidObject* object, uint32_t propertyId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return StoredPointer(EntryOf(object), propertyId);
}

std::vector<std::string> Corvid::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void Corvid::ClearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

void Corvid::FailOperation(const std::string& operation, int32_t result, uint64_t nth) {
  AddInjection(operation, Injection{nth, result, false});
}

void Corvid::FailOperationAfterEffect(const std::string& operation, int32_t result, uint64_t nth) {
  AddInjection(operation, Injection{nth, result, true});
}

void Corvid::SetHandlerOperationHook(HandlerOperationHook hook, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlerHook_ = hook;
  handlerHookContext_ = context;
}

void Corvid::RunHandlerHook(const char* operation, uint32_t messageClass) {
  HandlerOperationHook hook;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = handlerHook_;
    context = handlerHookContext_;
  }
  if (hook != nullptr) hook(operation, messageClass, context);
}

void Corvid::SetOperationHook(OperationHook hook, void* context) {
  std::lock_guard<std::mutex> lock(mutex_);
  operationHook_ = hook;
  operationHookContext_ = context;
}

void Corvid::RunOperationHook(const char* operation) {
  OperationHook hook;
  void* context;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hook = operationHook_;
    context = operationHookContext_;
  }
  if (hook != nullptr) hook(operation, context);
}

void Corvid::AddInjection(const std::string& operation, Injection injection) {
  if (injection.remaining == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  injections_[operation].push_back(injection);
}

std::vector<std::string> Corvid::LiveObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> live;
  for (size_t i = 1; i < entries_.size(); ++i) {
    if (!entries_[i]->disposed) live.push_back(entries_[i]->name);
  }
  return live;
}

void Corvid::ForgetDisposedObjects() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto dropped =
      std::stable_partition(entries_.begin() + 1, entries_.end(),
                            [](const std::unique_ptr<Entry>& entry) { return !entry->disposed; });
  for (auto entry = dropped; entry != entries_.end(); ++entry) {
    byRecord_.erase(&(*entry)->record);
    Registry::Instance().RemoveRecord(&(*entry)->record);
  }
  entries_.erase(dropped, entries_.end());
}

int Corvid::DisposeCount(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryNamed(name);
  return entry == nullptr ? 0 : entry->disposeCount;
}

std::vector<uint32_t> Corvid::HandlerClasses(const std::string& object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryNamed(object);
  return entry == nullptr ? std::vector<uint32_t>() : entry->handlerClasses;
}

uint32_t Corvid::InterfaceIdOf(const std::string& object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryNamed(object);
  return entry == nullptr ? 0 : entry->interfaceId;
}

std::vector<std::string> Corvid::Errors() const {
  return errors_.Entries();
}

corvid::CorvidObject* Corvid::Object(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = EntryNamed(name);
  return entry == nullptr ? nullptr : &entry->record;
}

std::string Corvid::Name(const corvid::CorvidObject* object) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NameOf(object);
}

int32_t Corvid::Deliver(uint32_t messageClass, uint32_t messageId,
                        corvid::CorvidObject* messageObject, const void* data, uint32_t size) {
  std::vector<std::pair<corvid::CorvidObject*, corvid::ReceiveProcedure>> receivers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : entries_) {
      const auto& classes = entry->handlerClasses;
      if (entry->disposed ||
          std::find(classes.begin(), classes.end(), messageClass) == classes.end()) {
        continue;
      }
      auto found = entry->pointers.find(corvid::kReceiveProcedureProperty);
      if (found == entry->pointers.end() || found->second == nullptr) {
        RecordError(entry->name + " registered class " + std::to_string(messageClass) +
                    " without a receive procedure");
        continue;
      }
      receivers.emplace_back(&entry->record,
                             reinterpret_cast<corvid::ReceiveProcedure>(found->second));
    }
  }
  int32_t result = kNoReceiver;
  for (const auto& [receiver, procedure] : receivers) {
    result = procedure(receiver, messageClass, messageId, 0, messageObject, 0, data, size);
  }
  return result;
}

}  // namespace sim
