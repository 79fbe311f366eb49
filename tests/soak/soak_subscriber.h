// The soak's subscribers, written against the public headers: each checks what it reads
// through the view against what the delivering thread put into the message, records the
// delivery in that thread's current Delivery and sets a result that names it and the message.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "hdcorvid/variant.h"
#include "sim/structures.h"

namespace soak {

typedef std::basic_string<zel::char16> WideText;

// Every violation seen, from any thread; the first and the last few texts are kept for the
// report, so that the final checks show even after a flood.
class Problems {
 public:
  void Add(const std::string& text);
  uint64_t count() const { return count_.load(); }
  // One "PROBLEM: " line each on standard output.
  void Print() const;

 private:
  static constexpr size_t kFirst = 30, kLast = 10;
  std::atomic<uint64_t> count_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> first_;
  std::deque<std::string> last_;
};

Problems& AllProblems();

// Corvid property of every soak message object, and the name and selector resolving to it.
constexpr uint32_t kOriginProperty = 0x30000011u;
constexpr uint32_t kOriginSelector = 1;
const char16_t* const kOriginName = u"origin";

// The message structure (type kMessageType) and its nested Header (type kHeaderType):
// Header { Seq int32, Thread int32, Stamp int64 }, Payload (kPayloadSize inline bytes) and
// Name (wide text: pointer and length).
constexpr uint32_t kHeaderType = 0x42;
constexpr uint32_t kMessageType = 0x120;
constexpr uint32_t kPayloadSize = 12;
constexpr uint32_t kHeaderOffset = sim::kStructureHeaderSize;
constexpr uint32_t kPayloadOffset = kHeaderOffset + 16;
constexpr uint32_t kNameOffset = kPayloadOffset + 16;
constexpr uint32_t kMessageSize = kNameOffset + 2 * sizeof(void*);

// The descriptors of both types, as every simulated Corvid of the soak answers them.
const corvid::StructureDescriptor* HeaderDescriptor();
const corvid::StructureDescriptor* MessageDescriptor();

// What one delivering thread puts into each of its messages besides the sequence number.
struct Source {
  int32_t thread = 0;
  WideText name;                // the Name field, longer than the inline text of a string
  std::vector<uint8_t> origin;  // the origin property of the thread's message object
};
Source MakeSource(int32_t thread);

// The subscribers that may take part in one delivery, by slot.
constexpr int kSlots = 3;

// One delivery as the delivering thread prepares it and the subscribers record it.
struct Delivery {
  const Source* source = nullptr;
  uint32_t sequence = 0;
  bool serialized = true;
  int hits[kSlots] = {};
  uint64_t transientGeneration = 0;  // of the transient subscriber reached, 0 for none
};

// The delivery in progress on this thread; null outside a Corvid call.
Delivery*& CurrentDelivery();

// A message of one delivering thread: its serialized structure, rewritten for each delivery.
class Message {
 public:
  explicit Message(const Source& source);
  // Writes sequence into every field that depends on it and starts delivery afresh.
  void Prepare(uint32_t sequence, bool serialized, Delivery* delivery);
  const void* data() const { return structure_.data(); }

 private:
  const Source& source_;
  sim::SerializedStructure structure_;
};

int64_t StampOf(const Source& source, uint32_t sequence);
std::vector<uint8_t> PayloadOf(const Source& source, uint32_t sequence);

// The result a subscriber in slot sets for the message with this sequence number.
int32_t ResultFor(int slot, uint32_t sequence);

class SoakSubscriber final : public hdcorvid::IMessageSubscriber {
 public:
  enum class Reading {
    kEverything,        // every field by name and id form, the odd paths, both properties
    kSequenceById,      // Header.Seq and the property by id
    kSequenceByName,    // Header.Seq and the property by name
    kEverythingAndItem  // kEverything, and the message's object wrapped as an ICorvidItem
  };

  SoakSubscriber(const char* name, int slot, Reading reading)
      : name_(name), slot_(slot), reading_(reading) {}

  uint32_t ZEL_CALL AddRef() override;
  uint32_t ZEL_CALL Release() override;
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override;

  // Transient use: the generation and keys of the subscription about to be made, then the
  // end of that subscription once Unsubscribe has returned.
  void BeginGeneration(uint64_t generation, const hdcorvid::MessageKey* keys, uint32_t count);
  void EndGeneration();

  const char* name() const { return name_; }
  int32_t references() const { return references_.load(); }
  uint64_t received() const { return received_.load(); }

 private:
  static constexpr uint32_t kMaxKeys = 4;

  bool Holds(const hdcorvid::MessageKey& key) const;
  void ReadFields(const Delivery& delivery, hdcorvid::IPropertyContainer* view);
  void ReadProperties(const Delivery& delivery, hdcorvid::IPropertyContainer* view);
  void WrapItem(hdcorvid::IPropertyContainer* view);
  void Problem(const Delivery* delivery, const std::string& text);

  const char* name_;
  int slot_;
  Reading reading_;
  std::atomic<int32_t> references_{1};
  std::atomic<uint64_t> received_{0};
  // Transient: generation * 2, plus 1 while subscribed (from just before Subscribe until
  // Unsubscribe returned); 0 for a subscriber that never starts a generation.
  std::atomic<uint64_t> state_{0};
  std::atomic<uint32_t> keyCount_{0};
  std::atomic<uint64_t> keys_[kMaxKeys] = {};
};

}  // namespace soak
