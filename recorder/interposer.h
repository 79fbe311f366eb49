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
struct RootShadow;

struct Shadow {
  enum class Kind { kRoot, kReceiver, kMessageObject, kItem, kEnumeration };

  corvid::CorvidObject record;  // what the module is given: the shadow's first member
  corvid::CorvidObject* real;
  RootShadow* root;        // the shadow root whose system table this shadow uses
  Interposer* interposer;  // the plug-in's; null for the root, which plug-ins share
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

// The module keeps the root of the plug-in created last for every plug-in's field access, so
// a root's shadow, its system table and what it learnt of structure types serve every
// plug-in and live as long as the process.
struct RootShadow {
  Shadow shadow;
  corvid::SystemTable systemTable{};
  TypeSource types;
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

  // A new shadow of real on the heap, made from madeFrom (whose root and delivery it takes),
  // owned by whoever disposes of it; null (and the recording stopped) when it cannot be made.
  Shadow* MakeShadow(corvid::CorvidObject* real, Shadow::Kind kind, const Shadow& madeFrom);
  static void Dispose(Shadow* shadow);

  // The interposer of the plug-in whose creation runs on this thread, for the receiver the
  // module makes through the shared root.
  class Creating {
   public:
    explicit Creating(Interposer* interposer);
    ~Creating();
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;
    static Interposer* Current();

   private:
    Interposer* outer_;
  };

 private:
  void CaptureData(DeliveryRecord& record, const void* messageData, uint32_t dataSize) noexcept;

  std::shared_ptr<Recording> recording_;
  RootShadow* root_ = nullptr;  // shared, never freed
  // Made with the interposer: once the module holds the shadow root, its receiver must be a
  // shadow too, or the module would hand the shadow root to Corvid's own receiver.
  std::unique_ptr<Shadow> spareReceiver_ = std::make_unique<Shadow>();
};

}  // namespace hdcorvid_recorder
