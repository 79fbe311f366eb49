#include "recorder/interposer.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_map>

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
  return shadow->interposer->recording().active() ? delivery : nullptr;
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
        shadow->interposer->recording().Stop("out of memory noting a property; recording stopped");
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
        shadow->interposer->recording().Stop("out of memory noting a child; recording stopped");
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
      Shadow* receiver = shadow->interposer->MakeShadow(*out, Shadow::Kind::kReceiver, shadow);
      if (receiver != nullptr) *out = &receiver->record;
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
      shadow->interposer->Dispose(shadow);
    }
    return result;
  }

  static int32_t ZEL_CALL AddMessageHandler(SystemSelf self, uint32_t messageClass,
                                            uint32_t reserved1, CorvidObject* root,
                                            uint32_t reserved2, uint32_t reserved3,
                                            uint32_t reserved4, uint32_t reserved5) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).AddMessageHandler(RealSelf(shadow), messageClass, reserved1,
                                                shadow->interposer->Real(root), reserved2,
                                                reserved3, reserved4, reserved5);
  }

  static int32_t ZEL_CALL RemoveMessageHandler(SystemSelf self, uint32_t messageClass,
                                               CorvidObject* root) {
    Shadow* shadow = ShadowOf(self);
    return RealSystem(shadow).RemoveMessageHandler(RealSelf(shadow), messageClass,
                                                   shadow->interposer->Real(root));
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
      shadow->interposer->recording().Stop("out of memory at creation; recording stopped");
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
    if (delivery != nullptr && result >= 0 && outPropertyId != nullptr && name != nullptr &&
        shadow->interposer->recording().active()) {
      try {
        delivery->NoteResolution(name, value, *outPropertyId);
      } catch (...) {
        shadow->interposer->recording().Stop(
            "out of memory noting a resolution; recording stopped");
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
        shadow->interposer->types().Note(structureTypeId, *out);
      } catch (...) {
        shadow->interposer->recording().Stop(
            "out of memory noting a descriptor; recording stopped");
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
      Shadow* item = shadow->interposer->MakeShadow(*out, Shadow::Kind::kItem, shadow);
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
          shadow->interposer->MakeShadow(*out, Shadow::Kind::kEnumeration, shadow);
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
        shadow->interposer->recording().Stop("out of memory noting a child; recording stopped");
      }
    }
    return result;
  }

  static int32_t ZEL_CALL PrepareItem(CorvidObject* self) {
    Shadow* shadow = ShadowOf(self);
    return Real(shadow).PrepareItem(shadow->real);
  }
};

}  // namespace

Interposer::~Interposer() = default;

corvid::CorvidObject* Interposer::ShadowRoot(corvid::CorvidObject* realRoot) noexcept {
  if (root_ && root_->real == realRoot) return &root_->record;
  if (root_) return realRoot;  // one root per plug-in; another is passed through
  try {
    corvid::SystemTable system;
    if (!GuardedRead(realRoot->systemTable, &system)) return realRoot;
    systemTable_ = system;
    systemTable_.ReadPropertyBytes = &SystemOperations::ReadPropertyBytes;
    systemTable_.ReadFlagProperty = &SystemOperations::ReadFlagProperty;
    systemTable_.ReadUInt32Property = &SystemOperations::ReadUInt32Property;
    systemTable_.QueryRelatedObject = &SystemOperations::QueryRelatedObject;
    systemTable_.MakeChildObject = &SystemOperations::MakeChildObject;
    systemTable_.FinishCreation = &SystemOperations::FinishCreation;
    systemTable_.DisposeObject = &SystemOperations::DisposeObject;
    systemTable_.AddMessageHandler = &SystemOperations::AddMessageHandler;
    systemTable_.RemoveMessageHandler = &SystemOperations::RemoveMessageHandler;
    systemTable_.ReadPointerProperty = &SystemOperations::ReadPointerProperty;
    systemTable_.WritePointerProperty = &SystemOperations::WritePointerProperty;
    auto root = std::make_unique<Shadow>();
    InitShadow(root.get(), realRoot, Shadow::Kind::kRoot, nullptr);
    root_ = std::move(root);
    types_.SetRoot(realRoot);
    return &root_->record;
  } catch (...) {
    recording_->Stop("out of memory at creation; recording stopped");
    return realRoot;
  }
}

void Interposer::InitShadow(Shadow* shadow, corvid::CorvidObject* real, Shadow::Kind kind,
                            const Shadow* madeFrom) {
  shadow->real = real;
  shadow->interposer = this;
  shadow->kind = kind;
  shadow->record.systemTable = &systemTable_;
  shadow->record.ownTable = real->ownTable;
  if (madeFrom != nullptr) {
    shadow->delivery = madeFrom->delivery;
    shadow->serial = madeFrom->serial;
  }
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

Shadow* Interposer::MakeShadow(corvid::CorvidObject* real, Shadow::Kind kind,
                               const Shadow* madeFrom) {
  try {
    auto shadow = std::make_unique<Shadow>();
    InitShadow(shadow.get(), real, kind, madeFrom);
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
  if (messageData == nullptr || dataSize != corvid::kSerializedDataSize) return;
  try {
    record.CaptureData(types_, messageData, recording_->options().redaction);
  } catch (...) {
    recording_->Stop("out of memory recording a message's structure; recording stopped");
  }
}

corvid::CorvidObject* Interposer::Real(corvid::CorvidObject* object) const {
  if (object == nullptr || object->systemTable != &systemTable_) return object;
  return ShadowOf(object)->real;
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
      if (messageObject != nullptr) {
        messageShadow.delivery = record.get();
        messageShadow.serial = record->serial();
        InitShadow(&messageShadow, messageObject, Shadow::Kind::kMessageObject, &messageShadow);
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
