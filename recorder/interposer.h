// Stands between the module and Corvid for one plug-in: the module is given stand-in records
// (shadows) of the Corvid root, its message receiver, each message's object and the item and
// enumeration made from it. Every operation on a shadow is passed to the real object and
// returns what it returned; on the way the delivery's record notes what the module read.
#pragma once

#include <stdint.h>

#include <memory>

#include "corvid/corvid.h"
#include "recorder/delivery_record.h"
#include "recorder/recording.h"

namespace hdcorvid_recorder {

class Interposer;

struct Shadow {
  enum class Kind { kRoot, kReceiver, kMessageObject, kItem, kEnumeration };

  corvid::CorvidObject record;  // what the module is given: the shadow's first member
  corvid::CorvidObject* real;
  Interposer* interposer;
  Kind kind;
  // The delivery whose objects the message object, item and enumeration are; its serial
  // tells it from a later delivery at the same address.
  DeliveryRecord* delivery = nullptr;
  uint64_t serial = 0;
  uint32_t position = 0;  // an enumeration's child, 1-based; 0 before the first
  corvid::ReceiveProcedure moduleProcedure = nullptr;  // the receiver's, as the module wrote it
  // Copies of the real object's own table with the interposed operations put in.
  corvid::RootTable rootTable{};
  corvid::MessageObjectTable messageTable{};
  corvid::ItemTable itemTable{};
};

class Interposer {
 public:
  Interposer(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}
  ~Interposer();
  Interposer(const Interposer&) = delete;
  Interposer& operator=(const Interposer&) = delete;

  // The shadow the module is given in place of the host's root; the real root when no
  // shadow can be made.
  corvid::CorvidObject* ShadowRoot(corvid::CorvidObject* realRoot) noexcept;

  // What Corvid's call of the module's receive procedure through receiver comes to.
  int32_t Deliver(Shadow& receiver, uint32_t messageClass, uint32_t messageId, uint32_t unused4,
                  corvid::CorvidObject* messageObject, uint32_t unused6, const void* messageData,
                  uint32_t dataSize) noexcept;

  Recording& recording() { return *recording_; }
  TypeSource& types() { return types_; }
  corvid::CorvidObject* realRoot() const { return root_ ? root_->real : nullptr; }
  // The real object for a shadow of this interposer, anything else as it is.
  corvid::CorvidObject* Real(corvid::CorvidObject* object) const;
  const corvid::SystemTable* systemTable() const { return &systemTable_; }

  // A new shadow of real on the heap, owned by whoever disposes of it; null (and the
  // recording stopped) when it cannot be made.
  Shadow* MakeShadow(corvid::CorvidObject* real, Shadow::Kind kind, const Shadow* madeFrom);
  void Dispose(Shadow* shadow);

 private:
  void CaptureData(DeliveryRecord& record, const void* messageData, uint32_t dataSize) noexcept;
  void InitShadow(Shadow* shadow, corvid::CorvidObject* real, Shadow::Kind kind,
                  const Shadow* madeFrom);

  std::shared_ptr<Recording> recording_;
  corvid::SystemTable systemTable_{};
  TypeSource types_;
  std::unique_ptr<Shadow> root_;
};

}  // namespace hdcorvid_recorder
