/*
 * Builds messages whose fields all follow from a thread and a sequence number, and subscribers
 * that recompute those values and compare them with what the module hands back. Message::Prepare
 * fills the structure and resets a Delivery; the delivering thread publishes it through
 * CurrentDelivery, where ProcessMessage finds it, counts its hit, reads fields and properties and
 * sets a result that tells its slot. Mismatches go to one Problems list shared by all threads. A
 * transient subscriber also needs BeginGeneration before Subscribe and EndGeneration after
 * Unsubscribe, so that late deliveries can be told apart.
 */
#include "tests/soak/soak_subscriber.h"

#include <stdio.h>
#include <string.h>

#include "hdcorvid/corvid_item.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/platform.h"

namespace soak {
namespace {

namespace result = zel::result;
namespace tag = zel::variant_tag;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

std::string KeyText(const MessageKey& key) {
  return "(" + Hex(key.messageClass) + ", " + std::to_string(key.messageId) + ")";
}

// The class fills the high half and the id the low half, so one 64-bit atomic holds a whole key:
// (0x51, 2) becomes 0x5100000002.
uint64_t Packed(const MessageKey& key) {
  return uint64_t{key.messageClass} << 32 | key.messageId;
}

// Goes through memcpy because the value is raw storage, which may not be read through a pointer to
// T. The offset counts bytes.
template <class T>
T Load(const zel::Variant& variant, size_t offset = 0) {
  T value;
  memcpy(&value, variant.value + offset, sizeof value);
  return value;
}

// Holds no block and no allocator, so it needs no Destroy.
zel::Variant Int32Variant(int32_t number) {
  zel::Variant variant{};
  variant.tag = tag::kInt32;
  memcpy(variant.value, &number, sizeof number);
  return variant;
}

// Copies the half-open range begin..end, so the result outlives the Variant. A null begin gives an
// empty vector.
std::vector<uint8_t> BytesOf(const zel::Variant& variant) {
  auto* begin = Load<const uint8_t*>(variant, offsetof(zel::ByteVectorData, begin));
  auto* end = Load<const uint8_t*>(variant, offsetof(zel::ByteVectorData, end));
  return begin == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(begin, end);
}

// The length comes from size, not from a terminator, so a NUL inside the text would count as a
// difference.
WideText TextOf(const zel::Variant& variant) {
  auto words = Load<zel::WideStringData>(variant);
  return WideText(words.data, words.size);
}

// Gives back what the module stored, by the published layouts: a block to its allocator (the
// process heap when there is none), then the allocator's reference.
void Destroy(zel::Variant& variant) {
  if (variant.tag == tag::kByteArray) {
    auto words = Load<zel::ByteVectorData>(variant);
    if (words.allocator != nullptr) {
      // Free comes before Release, since the Variant's reference may be the last one keeping the
      // allocator alive.
      if (words.begin != nullptr) words.allocator->Free(words.begin);
      words.allocator->Release();
    } else if (words.begin != nullptr) {
      zel::platform::HeapRelease(words.begin);
    }
  } else if (variant.tag == tag::kWideString) {
    auto words = Load<zel::WideStringData>(variant);
    // Inline text lies in the Variant itself and must not be freed. The address is taken from
    // variant, not from words, because the copy has an inline buffer at another address.
    const void* inlineText = variant.value + offsetof(zel::WideStringData, inlineText);
    if (words.data != inlineText) {
      if (words.allocator != nullptr) {
        words.allocator->Free(words.data);
      } else {
        zel::platform::HeapRelease(words.data);
      }
    }
    // Given back for inline text too: the reference is held whether or not a block was allocated.
    if (words.allocator != nullptr) words.allocator->Release();
  }
  memset(&variant, 0, sizeof variant);
}

// An untouched Variant still holds the marker it was given.
bool HoldsMarker(const zel::Variant& variant, int32_t marker) {
  return variant.tag == tag::kInt32 && Load<int32_t>(variant) == marker;
}

// Built on first use, which C++ makes thread-safe, and kept until exit. Offsets 0, 4 and 8 must
// match those at which Message writes the sequence, thread and stamp.
const sim::StructureType& HeaderType() {
  static const sim::StructureType type({{4, "Seq", 0}, {4, "Thread", 4}, {5, "Stamp", 8}});
  return type;
}

const sim::StructureType& MessageType() {
  // Header refers to the other structure by its type number, so the simulated Corvid is given both
  // descriptors.
  static const sim::StructureType type({{kHeaderType, "Header", kHeaderOffset},
                                        {48, "Payload", kPayloadOffset, 0, kPayloadSize},
                                        {56, "Name", kNameOffset}});
  return type;
}

}  // namespace

// Counts every problem but keeps only the first kFirst texts and the latest kLast, so memory stays
// bounded however many arrive.
void Problems::Add(const std::string& text) {
  count_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mutex_);
  if (first_.size() < kFirst) {
    first_.push_back(text);
    return;
  }
  last_.push_back(text);
  if (last_.size() > kLast) last_.pop_front();
}

void Problems::Print() const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& text : first_) printf("PROBLEM: %s\n", text.c_str());
  // The gap between the two lists is the total less the lines kept: 50 problems with 30 kept
  // prints "20 more".
  uint64_t shown = first_.size() + last_.size();
  if (count_.load() > shown) {
    printf("PROBLEM: ... %llu more not shown ...\n",
           static_cast<unsigned long long>(count_.load() - shown));
  }
  for (const std::string& text : last_) printf("PROBLEM: %s\n", text.c_str());
}

Problems& AllProblems() {
  static Problems problems;
  return problems;
}

const corvid::StructureDescriptor* HeaderDescriptor() {
  return HeaderType().descriptor();
}

const corvid::StructureDescriptor* MessageDescriptor() {
  return MessageType().descriptor();
}

Source MakeSource(int32_t thread) {
  Source source;
  source.thread = thread;
  std::string name = "soak message of thread " + std::to_string(thread);
  source.name.assign(name.begin(), name.end());
  // The thread number and its complement make the bytes differ between threads: thread 3 gives 4F
  // 03 52 49 FC.
  source.origin = {0x4F, static_cast<uint8_t>(thread), 0x52, 0x49, static_cast<uint8_t>(~thread)};
  return source;
}

// One pointer per thread, so concurrent deliveries need no lock. It is returned by reference for
// the caller to set before Deliver and null afterwards.
Delivery*& CurrentDelivery() {
  static thread_local Delivery* delivery = nullptr;
  return delivery;
}

// Sequence in the high half, thread in the low half, then the high half is mixed with a constant:
// thread 2, sequence 1 gives 0x0123456600000002. The cast to uint32_t keeps a negative thread from
// spilling into the sequence.
int64_t StampOf(const Source& source, uint32_t sequence) {
  return static_cast<int64_t>(uint64_t{sequence} << 32 | static_cast<uint32_t>(source.thread)) ^
         0x0123456700000000;
}

std::vector<uint8_t> PayloadOf(const Source& source, uint32_t sequence) {
  std::vector<uint8_t> payload(kPayloadSize);
  for (uint32_t i = 0; i < kPayloadSize; ++i) {
    // Adds a byte of the sequence, the index and the thread, modulo 256. Sequence 5 of thread 1
    // starts 06 02 03 04 0A.
    payload[i] = static_cast<uint8_t>((sequence >> (8 * (i % 4))) + i + source.thread);
  }
  return payload;
}

// The low two bits are slot + 1, so slots 0 to 2 never give 0, the result expected when nobody
// sets one. Sequence 5 gives 21, 22 and 23. The mask keeps the result from being negative.
int32_t ResultFor(int slot, uint32_t sequence) {
  return static_cast<int32_t>((sequence * 4u + static_cast<uint32_t>(slot) + 1u) & 0x3FFFFFFFu);
}

Message::Message(const Source& source) : source_(source), structure_(kMessageType, kMessageSize) {
  structure_.Put<int32_t>(kHeaderOffset + 4, source.thread);
  // Only the pointer is stored, so the source must outlive the message and its name must not
  // change.
  structure_.Put<const zel::char16*>(kNameOffset, source.name.data());
  structure_.Put<uint32_t>(kNameOffset + sizeof(void*), static_cast<uint32_t>(source.name.size()));
}

// Rewrites what varies by message; thread and name stay from the constructor. Call it only between
// deliveries, as subscribers compare against these values while one runs.
void Message::Prepare(uint32_t sequence, bool serialized, Delivery* delivery) {
  structure_.Put<uint32_t>(kHeaderOffset, sequence);
  structure_.Put<int64_t>(kHeaderOffset + 8, StampOf(source_, sequence));
  structure_.PutBytes(kPayloadOffset, PayloadOf(source_, sequence));
  *delivery = Delivery();
  delivery->source = &source_;
  delivery->sequence = sequence;
  delivery->serialized = serialized;
}

uint32_t ZEL_CALL SoakSubscriber::AddRef() {
  return static_cast<uint32_t>(++references_);
}

uint32_t ZEL_CALL SoakSubscriber::Release() {
  int32_t current = references_.load();
  // Decrements only while the count is above 1, so the owner's reference cannot be dropped from
  // here. A failed exchange reloads current, and the check runs again on the new value.
  do {
    if (current <= 1) {
      Problem(nullptr, "Release below the owner's reference");
      return static_cast<uint32_t>(current);
    }
  } while (!references_.compare_exchange_weak(current, current - 1));
  return static_cast<uint32_t>(current - 1);
}

// Answers kObject only. Any other id gets a null pointer and takes no reference.
zel::ResultCode ZEL_CALL SoakSubscriber::QueryInterface(zel::InterfaceId iid, void** out) {
  if (out == nullptr) return result::kInvalidArgument;
  if (iid != zel::iid::kObject) {
    *out = nullptr;
    return result::kInterfaceNotSupported;
  }
  AddRef();
  *out = static_cast<IMessageSubscriber*>(this);
  return result::kNoError;
}

// Call before Subscribe. The keys are stored before state_, so a delivery that sees the new state
// also sees its keys.
void SoakSubscriber::BeginGeneration(uint64_t generation, const MessageKey* keys, uint32_t count) {
  if (count > kMaxKeys) count = kMaxKeys;
  for (uint32_t i = 0; i < count; ++i) keys_[i].store(Packed(keys[i]));
  keyCount_.store(count);
  // The low bit means subscribed and the rest is the generation: 5 becomes 11. Generations start
  // at 1, since state 0 marks a subscriber without generations, whose keys are not checked here.
  state_.store(generation * 2 + 1);
}

void SoakSubscriber::EndGeneration() {
  // Clears only the low bit, 11 to 10, so a late delivery can still name generation 5. Load and
  // store are separate steps, so one thread must run all generations of a subscriber.
  state_.store(state_.load() & ~uint64_t{1});
}

bool SoakSubscriber::Holds(const MessageKey& key) const {
  uint32_t count = keyCount_.load();
  for (uint32_t i = 0; i < count; ++i) {
    if (keys_[i].load() == Packed(key)) return true;
  }
  return false;
}

void SoakSubscriber::Problem(const Delivery* delivery, const std::string& text) {
  std::string where = std::string(name_) + ": ";
  if (delivery != nullptr) {
    where += "message " + std::to_string(delivery->sequence) + " of thread " +
             std::to_string(delivery->source->thread) + ": ";
  }
  AllProblems().Add(where + text);
}

zel::ResultCode ZEL_CALL SoakSubscriber::ProcessMessage(const MessageKey* key,
                                                        IPropertyContainer* view) {
  // Counted before any check or read. CycleSubscriptions polls this count and may call Unsubscribe
  // while this call is still running.
  received_.fetch_add(1);
  Delivery* delivery = CurrentDelivery();
  if (delivery == nullptr || key == nullptr || view == nullptr) {
    Problem(nullptr, "a delivery outside a Corvid call, or without its key or view");
    return result::kNoError;
  }
  // Loaded once, so that the checks below judge the same moment.
  uint64_t state = state_.load();
  if (state != 0) {
    if ((state & 1) == 0) {
      Problem(delivery, "reached after the Unsubscribe of generation " + std::to_string(state / 2) +
                            " returned, key " + KeyText(*key));
    }
    if (!Holds(*key)) Problem(delivery, "reached for a key it does not hold: " + KeyText(*key));
    delivery->transientGeneration = state / 2;
  }
  // A plain increment is enough, because the Delivery belongs to the thread making this call.
  ++delivery->hits[slot_];
  ReadFields(*delivery, view);
  ReadProperties(*delivery, view);
  if (reading_ == Reading::kEverythingAndItem) WrapItem(view);
  // Each subscriber reached sets the same name, so the value Corvid receives shows which one set
  // it last.
  zel::Variant answer = Int32Variant(ResultFor(slot_, delivery->sequence));
  zel::ResultCode set = view->SetValue(hdcorvid::kProcessingResultName, &answer);
  if (set != result::kNoError) Problem(delivery, "SetValue of the result returned " + Hex(set));
  return result::kNoError;
}

void SoakSubscriber::ReadFields(const Delivery& delivery, IPropertyContainer* view) {
  const Source& source = *delivery.source;
  constexpr int32_t kMarker = 0x5A5A;
  if (!delivery.serialized) {
    // Without message data every path fails and leaves the Variant as it was.
    zel::Variant untouched = Int32Variant(kMarker);
    zel::ResultCode read = view->GetValue(ZEL_WIDE("Header.Seq"), &untouched);
    if (read != result::kUnspecifiedError || !HoldsMarker(untouched, kMarker)) {
      Problem(&delivery, "Header.Seq without message data returned " + Hex(read) + ", tag " +
                             Hex(untouched.tag));
    }
    return;
  }
  // One Variant for every leaf: the module destroys what the previous read left in it.
  zel::Variant value{};
  zel::ResultCode read = view->GetValue(ZEL_WIDE("Header.Seq"), &value);
  // The tag is tested before the value here and below, so BytesOf and TextOf never follow pointers
  // in a Variant of another type.
  if (read != result::kNoError || value.tag != tag::kInt32 ||
      Load<uint32_t>(value) != delivery.sequence) {
    Problem(&delivery, "Header.Seq returned " + Hex(read) + ", tag " + Hex(value.tag) + ", value " +
                           std::to_string(Load<int32_t>(value)));
  }
  if (reading_ == Reading::kEverything || reading_ == Reading::kEverythingAndItem) {
    // This path gives no field name, yet must yield the thread number that the constructor put 4
    // bytes into the header.
    read = view->GetValue(ZEL_WIDE("Header.0x4:1"), &value);
    if (read != result::kNoError || value.tag != tag::kInt32 ||
        Load<int32_t>(value) != source.thread) {
      Problem(&delivery, "Header.0x4:1 returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    read = view->GetValue(ZEL_WIDE("Header.Stamp"), &value);
    if (read != result::kNoError || value.tag != tag::kInt64 ||
        Load<int64_t>(value) != StampOf(source, delivery.sequence)) {
      Problem(&delivery, "Header.Stamp returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    read = view->GetValue(ZEL_WIDE("Payload"), &value);
    if (read != result::kNoError || value.tag != tag::kByteArray ||
        BytesOf(value) != PayloadOf(source, delivery.sequence)) {
      Problem(&delivery, "Payload returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    read = view->GetValue(ZEL_WIDE("Name"), &value);
    if (read != result::kNoError || value.tag != tag::kWideString || TextOf(value) != source.name) {
      Problem(&delivery, "Name returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    // A missing field fails; a plain field before the last segment answers 0. Neither
    // touches the Variant.
    zel::Variant untouched = Int32Variant(kMarker);
    read = view->GetValue(ZEL_WIDE("Header.Missing"), &untouched);
    if (read != result::kUnspecifiedError || !HoldsMarker(untouched, kMarker)) {
      Problem(&delivery, "Header.Missing returned " + Hex(read) + ", tag " + Hex(untouched.tag));
    }
    read = view->GetValue(ZEL_WIDE("Header.Seq.Deeper"), &untouched);
    if (read != result::kNoError || !HoldsMarker(untouched, kMarker)) {
      Problem(&delivery, "Header.Seq.Deeper returned " + Hex(read) + ", tag " + Hex(untouched.tag));
    }
  }
  // Frees what the last read left: the Name text in the full readings, while a plain Int32 only
  // gets zeroed.
  Destroy(value);
}

void SoakSubscriber::ReadProperties(const Delivery& delivery, IPropertyContainer* view) {
  void* named = nullptr;
  zel::ResultCode found = view->GetNamedObject(hdcorvid::kContextPropertiesName, &named);
  if (found != result::kNoError || named == nullptr) {
    Problem(&delivery, "GetNamedObject(ctx_properties) returned " + Hex(found));
    return;
  }
  auto* context = static_cast<IPropertyContainer*>(named);
  const std::vector<uint8_t>& origin = delivery.source->origin;
  // The two sequence readings each take one way to the origin bytes, by id or by name; the full
  // readings take both.
  if (reading_ != Reading::kSequenceByName) {
    zel::Variant value{};
    zel::ResultCode read = context->GetValueById(kOriginProperty, &value);
    if (read != result::kNoError || value.tag != tag::kByteArray || BytesOf(value) != origin) {
      Problem(&delivery, "origin by id returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    Destroy(value);
  }
  if (reading_ != Reading::kSequenceById) {
    // The Variant is input and output at once: it goes in holding the selector and must come back
    // holding the bytes.
    zel::Variant value = Int32Variant(static_cast<int32_t>(kOriginSelector));
    zel::ResultCode read = context->GetValue(ZEL_WIDE("origin"), &value);
    if (read != result::kNoError || value.tag != tag::kByteArray || BytesOf(value) != origin) {
      Problem(&delivery, "origin by name returned " + Hex(read) + ", tag " + Hex(value.tag));
    }
    Destroy(value);
  }
}

void SoakSubscriber::WrapItem(IPropertyContainer* view) {
  void* item = nullptr;
  zel::ResultCode wrapped = view->QueryInterface(hdcorvid::iid::kCorvidItem, &item);
  if (wrapped != result::kNoError || item == nullptr) {
    Problem(CurrentDelivery(), "QueryInterface(ICorvidItem) returned " + Hex(wrapped));
    return;
  }
  // Zero is expected, so the item must have a count of its own, with the reference from
  // QueryInterface as the only one.
  uint32_t left = static_cast<hdcorvid::ICorvidItem*>(item)->Release();
  if (left != 0)
    Problem(CurrentDelivery(), "the item kept " + std::to_string(left) + " references");
}

}  // namespace soak
