#include "recorder/interposer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "recorder/guarded_read.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid_recorder {
namespace {

using corvid::CorvidObject;
using corvid::SystemSelf;

Shadow* ShadowOf(CorvidObject* record) {
  return reinterpret_cast<Shadow*>(record);
}
Shadow* ShadowOf(SystemSelf self) {
  return ShadowOf(corvid::ObjectOfSystemSelf(self));
}
SystemSelf RealSelf(const Shadow* shadow) {
  return corvid::SystemSelfOf(shadow->real);
}
const corvid::SystemTable& RealSystem(const Shadow* shadow) {
  return *shadow->real->systemTable;
}

// The delivery running on this thread, for what the shared root answers during it.
thread_local DeliveryRecord* currentDelivery = nullptr;

class CurrentDelivery {
 public:
  explicit CurrentDelivery(DeliveryRecord* delivery) : outer_(currentDelivery) {
    currentDelivery = delivery;
  }
  ~CurrentDelivery() { currentDelivery = outer_; }
  CurrentDelivery(const CurrentDelivery&) = delete;
  CurrentDelivery& operator=(const CurrentDelivery&) = delete;

 private:
  DeliveryRecord* outer_;
};

// The delivery a shadow's reads belong to, while it runs on this thread; null otherwise.
DeliveryRecord* LiveDelivery(const Shadow* shadow) {
  DeliveryRecord* delivery = currentDelivery;
  if (delivery == nullptr || delivery != shadow->delivery || delivery->serial() != shadow->serial) {
    return nullptr;
  }
  return delivery;
}

// Stops the recording a shadow's reads go to, if it has one, after a failure.
void StopRecording(const Shadow* shadow, const char* why) {
  if (shadow->interposer != nullptr) shadow->interposer->recording().Stop(why);
}

// Which shadow receiver a real receiver stands for, for the receive procedure Corvid calls.
class Receivers {
 public:
  static Receivers& Instance() {
    static Receivers receivers;
    return receivers;
  }
  void Add(CorvidObject* real, Shadow* shadow) {
    std::lock_guard<std::mutex> lock(mutex_);
    byReal_[real] = shadow;
  }
  void Remove(CorvidObject* real) {
    std::lock_guard<std::mutex> lock(mutex_);
    byReal_.erase(real);
  }
  Shadow* Find(CorvidObject* real) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byReal_.find(real);
    return found == byReal_.end() ? nullptr : found->second;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<CorvidObject*, Shadow*> byReal_;
};

int32_t ZEL_CALL RecordingReceive(CorvidObject* receiver, uint32_t messageClass, uint32_t messageId,
                                  uint32_t unused4, CorvidObject* messageObject, uint32_t unused6,
                                  const void* messageData, uint32_t dataSize) noexcept {
  Shadow* shadow = nullptr;
  try {
    shadow = Receivers::Instance().Find(receiver);
  } catch (...) {
  }
  if (shadow == nullptr || shadow->moduleProcedure == nullptr) return zel::result::kUnexpected;
  return shadow->interposer->Deliver(*shadow, messageClass, messageId, unused4, messageObject,
                                     unused6, messageData, dataSize);
}

// The real root for the shadow root of shadow, anything else as it is.
CorvidObject* RealRoot(const Shadow* shadow, CorvidObject* root) {
  return root == &shadow->root->shadow.record ? shadow->root->shadow.real : root;
}

struct RootOperations;
struct ItemOperations;
void InitShadow(Shadow* shadow, corvid::CorvidObject* real, Shadow::Kind kind, RootShadow* root,
                Interposer* interposer);

// The system operations of every shadow.
struct SystemOperations {
  static int32_t ZEL_CALL ReadPropertyBytes(SystemSelf self, uint32_t* outSize, uint32_t id,
                                            void* buffer, uint32_t bufferSize) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result =
        RealSystem(shadow).ReadPropertyBytes(RealSelf(shadow), outSize, id, buffer, bufferSize);
    DeliveryRecord* delivery = LiveDelivery(shadow);
    if (delivery != nullptr && shadow->kind == Shadow::Kind::kMessageObject && result >= 0 &&
        buffer != nullptr && outSize != nullptr) {
      try {
        delivery->NoteProperty(id, buffer, std::min(*outSize, bufferSize),
                               shadow->interposer->recording().options().redaction);
      } catch (...) {
        StopRecording(shadow, "out of memory noting a property; recording stopped");
      }
    }
    return result;
  }

  static int32_t ZEL_CALL ReadFlagProperty(SystemSelf self, uint32_t id) {
    Shadow* shadow = ShadowOf(self);
    const int32_t value = RealSystem(shadow).ReadFlagProperty(RealSelf(shadow), id);
    DeliveryRecord* delivery = LiveDelivery(shadow);
    if (delivery != nullptr && shadow->kind == Shadow::Kind::kEnumeration &&
        id == corvid::kItemPreparableProperty) {
      try {
        delivery->NotePrepared(shadow->position, value != 0);
      } catch (...) {
        StopRecording(shadow, "out of memory noting a child; recording stopped");
      }
    }
    return value;
  }

  static uint32_t ZEL_CALL ReadUInt32Property(SystemSelf self, uint32_t id) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).ReadUInt32Property(RealSelf(shadow), id);
  }

  static CorvidObject* ZEL_CALL QueryRelatedObject(SystemSelf self, uint32_t which) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).QueryRelatedObject(RealSelf(shadow), which);
  }

  static int32_t ZEL_CALL MakeChildObject(SystemSelf self, CorvidObject** out, uint32_t interfaceId,
                                          uint32_t reserved1, uint32_t reserved2) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = RealSystem(shadow).MakeChildObject(RealSelf(shadow), out, interfaceId,
                                                              reserved1, reserved2);
    if (result >= 0 && out != nullptr && *out != nullptr && shadow->kind == Shadow::Kind::kRoot &&
        interfaceId == corvid::kMessageReceiverInterfaceId) {
      if (Interposer* creating = Interposer::Creating::Current()) {
        Shadow* receiver = creating->MakeShadow(*out, Shadow::Kind::kReceiver, *shadow);
        if (receiver != nullptr) *out = &receiver->record;
      }
    }
    return result;
  }

  static int32_t ZEL_CALL FinishCreation(SystemSelf self) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).FinishCreation(RealSelf(shadow));
  }

  static int32_t ZEL_CALL DisposeObject(SystemSelf self) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = RealSystem(shadow).DisposeObject(RealSelf(shadow));
    if (shadow->kind != Shadow::Kind::kRoot && shadow->kind != Shadow::Kind::kMessageObject) {
      Interposer::Dispose(shadow);
    }
    return result;
  }

  static int32_t ZEL_CALL AddMessageHandler(SystemSelf self, uint32_t messageClass,
                                            uint32_t reserved1, CorvidObject* root,
                                            uint32_t reserved2, uint32_t reserved3,
                                            uint32_t reserved4, uint32_t reserved5) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).AddMessageHandler(RealSelf(shadow), messageClass, reserved1,
                                                RealRoot(shadow, root), reserved2, reserved3,
                                                reserved4, reserved5);
  }

  static int32_t ZEL_CALL RemoveMessageHandler(SystemSelf self, uint32_t messageClass,
                                               CorvidObject* root) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).RemoveMessageHandler(RealSelf(shadow), messageClass,
                                                   RealRoot(shadow, root));
  }

  static void* ZEL_CALL ReadPointerProperty(SystemSelf self, uint32_t id) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).ReadPointerProperty(RealSelf(shadow), id);
  }

  // The module's receive procedure stays with the shadow; Corvid is given the recorder's.
  static int32_t ZEL_CALL WritePointerProperty(SystemSelf self, uint32_t id, void* value) {
    Shadow* shadow = ShadowOf(self);
    if (shadow->kind != Shadow::Kind::kReceiver || id != corvid::kReceiveProcedureProperty ||
        value == nullptr) {
      return RealSystem(shadow).WritePointerProperty(RealSelf(shadow), id, value);
    }
    shadow->moduleProcedure = reinterpret_cast<corvid::ReceiveProcedure>(value);
    try {
      Receivers::Instance().Add(shadow->real, shadow);
    } catch (...) {
      StopRecording(shadow, "out of memory at creation; recording stopped");
      return RealSystem(shadow).WritePointerProperty(RealSelf(shadow), id, value);
    }
    return RealSystem(shadow).WritePointerProperty(RealSelf(shadow), id,
                                                   reinterpret_cast<void*>(&RecordingReceive));
  }
};

// The root's own operations.
struct RootOperations {
  static const corvid::RootTable& Real(const Shadow* shadow) {
    return *static_cast<const corvid::RootTable*>(shadow->real->ownTable);
  }

  static int32_t ZEL_CALL ResolvePropertyId(CorvidObject* self, uint32_t* outPropertyId,
                                            const zel::char16* name, uint32_t value) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = Real(shadow).ResolvePropertyId(shadow->real, outPropertyId, name, value);
    DeliveryRecord* delivery = currentDelivery;
    if (delivery != nullptr && result >= 0 && outPropertyId != nullptr && name != nullptr) {
      try {
        delivery->NoteResolution(name, value, *outPropertyId);
      } catch (...) {
        StopRecording(shadow, "out of memory noting a resolution; recording stopped");
      }
    }
    return result;
  }

  static int32_t ZEL_CALL FindStructureDescriptor(CorvidObject* self,
                                                  const corvid::StructureDescriptor** out,
                                                  uint32_t structureTypeId) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = Real(shadow).FindStructureDescriptor(shadow->real, out, structureTypeId);
    if (result >= 0 && out != nullptr && *out != nullptr) {
      try {
        shadow->root->types.Note(structureTypeId, *out);
      } catch (...) {
        StopRecording(shadow, "out of memory noting a descriptor; recording stopped");
      }
    }
    return result;
  }

  static int32_t ZEL_CALL RequestModule(CorvidObject* self, void** outHandle, const char* name,
                                        uint32_t nameLength, int32_t mode) {
    Shadow* shadow = ShadowOf(self);
    return Real(shadow).RequestModule(shadow->real, outHandle, name, nameLength, mode);
  }
};

// The own operations of the message's object and of its item and enumeration.
struct ItemOperations {
  static const corvid::ItemTable& Real(const Shadow* shadow) {
    return *static_cast<const corvid::ItemTable*>(shadow->real->ownTable);
  }

  static int32_t ZEL_CALL CreateRelatedObject(CorvidObject* self, CorvidObject** out,
                                              uint32_t reserved) {
    Shadow* shadow = ShadowOf(self);
    const auto& table = *static_cast<const corvid::MessageObjectTable*>(shadow->real->ownTable);
    const int32_t result = table.CreateRelatedObject(shadow->real, out, reserved);
    if (result >= 0 && out != nullptr && *out != nullptr && LiveDelivery(shadow) != nullptr) {
      Shadow* item = shadow->interposer->MakeShadow(*out, Shadow::Kind::kItem, *shadow);
      if (item != nullptr) *out = &item->record;
    }
    return result;
  }

  static int32_t ZEL_CALL IOCreate(CorvidObject* self, CorvidObject** outIo, uint32_t reserved,
                                   uint32_t mode1, uint32_t mode2) {
    Shadow* shadow = ShadowOf(self);
    return Real(shadow).IOCreate(shadow->real, outIo, reserved, mode1, mode2);
  }

  static int32_t ZEL_CALL ResetEnumeration(CorvidObject* self, uint32_t reserved) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = Real(shadow).ResetEnumeration(shadow->real, reserved);
    if (shadow->kind == Shadow::Kind::kEnumeration) shadow->position = 0;
    return result;
  }

  // On the message's item: the enumeration over its children, recorded; a child the
  // enumeration opens is handed out as it is.
  static int32_t ZEL_CALL OpenChild(CorvidObject* self, CorvidObject** out) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = Real(shadow).OpenChild(shadow->real, out);
    if (result >= 0 && out != nullptr && *out != nullptr && shadow->kind == Shadow::Kind::kItem &&
        LiveDelivery(shadow) != nullptr) {
      Shadow* enumeration =
          shadow->interposer->MakeShadow(*out, Shadow::Kind::kEnumeration, *shadow);
      if (enumeration != nullptr) *out = &enumeration->record;
    }
    return result;
  }

  static int32_t ZEL_CALL StepEnumeration(CorvidObject* self) {
    Shadow* shadow = ShadowOf(self);
    const int32_t result = Real(shadow).StepEnumeration(shadow->real);
    if (shadow->kind != Shadow::Kind::kEnumeration || result < 0) return result;
    ++shadow->position;
    if (DeliveryRecord* delivery = LiveDelivery(shadow)) {
      try {
        delivery->NoteChild(shadow->position);
      } catch (...) {
        StopRecording(shadow, "out of memory noting a child; recording stopped");
      }
    }
    return result;
  }

  static int32_t ZEL_CALL PrepareItem(CorvidObject* self) {
    Shadow* shadow = ShadowOf(self);
    return Real(shadow).PrepareItem(shadow->real);
  }
};

void InitShadow(Shadow* shadow, corvid::CorvidObject* real, Shadow::Kind kind, RootShadow* root,
                Interposer* interposer) {
  shadow->real = real;
  shadow->root = root;
  shadow->interposer = interposer;
  shadow->kind = kind;
  shadow->record.systemTable = &root->systemTable;
  shadow->record.ownTable = real->ownTable;
  switch (kind) {
    case Shadow::Kind::kRoot:
      GuardedRead(real->ownTable, &shadow->rootTable);
      shadow->rootTable.ResolvePropertyId = &RootOperations::ResolvePropertyId;
      shadow->rootTable.FindStructureDescriptor = &RootOperations::FindStructureDescriptor;
      shadow->rootTable.RequestModule = &RootOperations::RequestModule;
      shadow->record.ownTable = &shadow->rootTable;
      return;
    case Shadow::Kind::kMessageObject:
      shadow->messageTable.CreateRelatedObject = &ItemOperations::CreateRelatedObject;
      shadow->record.ownTable = &shadow->messageTable;
      return;
    case Shadow::Kind::kItem:
    case Shadow::Kind::kEnumeration:
      GuardedRead(real->ownTable, &shadow->itemTable);
      shadow->itemTable.IOCreate = &ItemOperations::IOCreate;
      shadow->itemTable.ResetEnumeration = &ItemOperations::ResetEnumeration;
      shadow->itemTable.OpenChild = &ItemOperations::OpenChild;
      shadow->itemTable.StepEnumeration = &ItemOperations::StepEnumeration;
      shadow->itemTable.PrepareItem = &ItemOperations::PrepareItem;
      shadow->record.ownTable = &shadow->itemTable;
      return;
    case Shadow::Kind::kReceiver:
      return;
  }
}

// The shadows of every root met, for the life of the process.
class RootShadows {
 public:
  static RootShadows& Instance() {
    static RootShadows roots;
    return roots;
  }

  RootShadow* For(CorvidObject* realRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& root : roots_) {
      if (root->shadow.real == realRoot) return root.get();
    }
    corvid::SystemTable system;
    if (!GuardedRead(realRoot->systemTable, &system)) return nullptr;
    auto root = std::make_unique<RootShadow>();
    root->systemTable = system;
    root->systemTable.ReadPropertyBytes = &SystemOperations::ReadPropertyBytes;
    root->systemTable.ReadFlagProperty = &SystemOperations::ReadFlagProperty;
    root->systemTable.ReadUInt32Property = &SystemOperations::ReadUInt32Property;
    root->systemTable.QueryRelatedObject = &SystemOperations::QueryRelatedObject;
    root->systemTable.MakeChildObject = &SystemOperations::MakeChildObject;
    root->systemTable.FinishCreation = &SystemOperations::FinishCreation;
    root->systemTable.DisposeObject = &SystemOperations::DisposeObject;
    root->systemTable.AddMessageHandler = &SystemOperations::AddMessageHandler;
    root->systemTable.RemoveMessageHandler = &SystemOperations::RemoveMessageHandler;
    root->systemTable.ReadPointerProperty = &SystemOperations::ReadPointerProperty;
    root->systemTable.WritePointerProperty = &SystemOperations::WritePointerProperty;
    InitShadow(&root->shadow, realRoot, Shadow::Kind::kRoot, root.get(), nullptr);
    root->types.SetRoot(realRoot);
    roots_.push_back(std::move(root));
    return roots_.back().get();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<RootShadow>> roots_;
};

thread_local Interposer* creatingInterposer = nullptr;

}  // namespace

Interposer::~Interposer() = default;

Interposer::Creating::Creating(Interposer* interposer) : outer_(creatingInterposer) {
  creatingInterposer = interposer;
}

Interposer::Creating::~Creating() {
  creatingInterposer = outer_;
}

Interposer* Interposer::Creating::Current() {
  return creatingInterposer;
}

corvid::CorvidObject* Interposer::ShadowRoot(corvid::CorvidObject* realRoot) noexcept {
  try {
    RootShadow* root = RootShadows::Instance().For(realRoot);
    if (root == nullptr) return realRoot;
    if (root_ == nullptr) root_ = root;
    return &root->shadow.record;
  } catch (...) {
    recording_->Stop("out of memory at creation; recording stopped");
    return realRoot;
  }
}

Shadow* Interposer::MakeShadow(corvid::CorvidObject* real, Shadow::Kind kind,
                               const Shadow& madeFrom) {
  try {
    std::unique_ptr<Shadow> shadow;
    if (kind == Shadow::Kind::kReceiver && spareReceiver_) {
      shadow = std::move(spareReceiver_);
    } else {
      shadow = std::make_unique<Shadow>();
    }
    InitShadow(shadow.get(), real, kind, madeFrom.root, this);
    shadow->delivery = madeFrom.delivery;
    shadow->serial = madeFrom.serial;
    return shadow.release();
  } catch (...) {
    recording_->Stop("out of memory for a Corvid object's stand-in; recording stopped");
    return nullptr;
  }
}

void Interposer::Dispose(Shadow* shadow) {
  if (shadow->kind == Shadow::Kind::kReceiver) {
    try {
      Receivers::Instance().Remove(shadow->real);
    } catch (...) {
    }
  }
  std::unique_ptr<Shadow> owned(shadow);
}

void Interposer::CaptureData(DeliveryRecord& record, const void* messageData,
                             uint32_t dataSize) noexcept {
  if (messageData == nullptr || dataSize != corvid::kSerializedDataSize || root_ == nullptr) return;
  try {
    record.CaptureData(root_->types, messageData, recording_->options().redaction);
  } catch (...) {
    recording_->Stop("out of memory recording a message's structure; recording stopped");
  }
}

int32_t Interposer::Deliver(Shadow& receiver, uint32_t messageClass, uint32_t messageId,
                            uint32_t unused4, corvid::CorvidObject* messageObject, uint32_t unused6,
                            const void* messageData, uint32_t dataSize) noexcept {
  std::unique_ptr<DeliveryRecord> record;
  Shadow messageShadow{};
  corvid::CorvidObject* handed = messageObject;
  if (recording_->active() && recording_->options().Records(messageClass)) {
    try {
      record = std::make_unique<DeliveryRecord>(messageClass, messageId, messageObject != nullptr);
      if (messageObject != nullptr && receiver.root != nullptr) {
        InitShadow(&messageShadow, messageObject, Shadow::Kind::kMessageObject, receiver.root,
                   this);
        messageShadow.delivery = record.get();
        messageShadow.serial = record->serial();
        handed = &messageShadow.record;
      }
    } catch (...) {
      recording_->Stop("out of memory recording a delivery; recording stopped");
      record.reset();
      handed = messageObject;
    }
  }
  CurrentDelivery current(record.get());
  const int32_t result = receiver.moduleProcedure(&receiver.record, messageClass, messageId,
                                                  unused4, handed, unused6, messageData, dataSize);
  if (record) {
    record->SetResult(result);
    // After the module: the descriptors it looked up are known by then, so that the
    // recorder looks up only those of types it never read.
    CaptureData(*record, messageData, dataSize);
    recording_->Finish(*record);
  }
  return result;
}

}  // namespace hdcorvid_recorder
