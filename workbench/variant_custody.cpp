#include "workbench/variant_custody.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>

#include "hdcorvid/variant_helpers.h"
#include "sim/counted.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace workbench {
namespace {

namespace tag = zel::variant_tag;

constexpr unsigned char kFreedPattern = 0xDB;

// Blocks of the workbench's own come from the process heap, as the module's do: a subscriber
// that frees one there instead of through the Variant's allocator does no harm.
void* NewBlock(size_t size) {
#if defined(_WIN32)
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
#else
  return malloc(size == 0 ? 1 : size);
#endif
}

void DeleteBlock(void* block) {
#if defined(_WIN32)
  HeapFree(GetProcessHeap(), 0, block);
#else
  free(block);
#endif
}

std::string KindOf(zel::VariantTag value) {
  switch (value) {
    case tag::kWideString:
      return "a WideString";
    case tag::kString:
      return "a String";
    default:
      return "a ByteArray";
  }
}

}  // namespace

// The allocator that one content names: it owns the content's blocks (the first, and any the
// module makes when it assigns a longer text in place) and counts the content's references
// (1 as handed out). Each block is followed by a guard of kGuardSize bytes.
class CustodyAllocator final : public sim::CountedStandIn<zel::IAllocator, CustodyAllocator> {
 public:
  CustodyAllocator(TraceBook& book, CallRecord& home, std::string what)
      : book_(book), home_(home), what_(std::move(what)) {}
  CustodyAllocator(const CustodyAllocator&) = delete;
  CustodyAllocator& operator=(const CustodyAllocator&) = delete;

  // A new block of size bytes, with its guard.
  void* NewContentBlock(size_t size) {
    auto* block = static_cast<unsigned char*>(NewBlock(size + kGuardSize));
    if (block == nullptr) return nullptr;
    memset(block + size, kGuardPattern, kGuardSize);
    std::lock_guard<std::mutex> hold(mutex_);
    blocks_.push_back({block, size, false, false});
    return block;
  }

  void* ZEL_CALL Allocate(uint32_t size) override { return NewContentBlock(size); }
  // The host's own; the module never calls it.
  void* ZEL_CALL Reallocate(void*, uint32_t) override { return nullptr; }
  void ZEL_CALL Free(void* block) override {
    if (block == nullptr) return;
    std::string fault;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      Block* own = Find(block);
      if (own == nullptr) {
        fault = "was destroyed with a block that is not its own given to its allocator's Free";
      } else if (own->freed) {
        fault = "was destroyed twice (its block freed twice)";
      } else {
        fault = GuardFault(*own);
        own->freed = true;
        memset(own->bytes, kFreedPattern, own->size);
      }
    }
    if (!fault.empty()) Fault(fault);
  }

  // Writes into a freed block or beyond a block's end: each block reported once.
  void CheckBlocks() {
    std::vector<std::string> faults;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (Block& block : blocks_) {
        if (block.reported) continue;
        std::string fault = GuardFault(block);
        if (fault.empty() && block.freed) fault = FreedFault(block);
        if (!fault.empty()) faults.push_back(fault);
      }
    }
    for (const std::string& fault : faults) Fault(fault);
  }

  // CheckBlocks; false once the Variant was destroyed, every block given back and checked
  // kRecentChecks times after that: later checks are left to Settle.
  bool CheckRecentBlocks() {
    CheckBlocks();
    std::lock_guard<std::mutex> hold(mutex_);
    const bool finished =
        references_.load() <= 0 &&
        std::all_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.freed; });
    return !finished || ++checksAfterFinish_ < kRecentChecks;
  }

  void Settle() {
    CheckBlocks();
    bool blockLeft = false;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (const Block& block : blocks_) blockLeft = blockLeft || !block.freed;
    }
    if (references_.load() > 0) {
      Fault(
          "was never destroyed: destroy every Variant the module stored into "
          "(hdcorvid::variants::Destroy, or hold it in a hdcorvid::VariantHolder)");
    } else if (blockLeft) {
      Fault("was destroyed without giving its block back to the allocator the Variant names");
    }
    // A block never given back may have gone to the process heap directly: it stays.
    std::lock_guard<std::mutex> hold(mutex_);
    for (const Block& block : blocks_) {
      if (block.freed) DeleteBlock(block.bytes);
    }
    blocks_.clear();
  }

 private:
  friend sim::CountedStandIn<zel::IAllocator, CustodyAllocator>;

  uint32_t TakeReference() { return static_cast<uint32_t>(++references_); }
  uint32_t DropReference() {
    const int32_t count = --references_;
    if (count < 0) Fault("was destroyed twice (the allocator it names released once too often)");
    return static_cast<uint32_t>(count < 0 ? 0 : count);
  }
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    return iid == zel::iid::kObject || iid == zel::iid::kAllocator
               ? zel::result::kNoError
               : zel::result::kInterfaceNotSupported;
  }

  static constexpr size_t kGuardSize = 16;
  static constexpr unsigned kRecentChecks = 16;
  static constexpr unsigned char kGuardPattern = 0xFD;

  struct Block {
    unsigned char* bytes;
    size_t size;
    bool freed, reported;
  };

  Block* Find(void* bytes) {
    for (Block& block : blocks_) {
      if (block.bytes == bytes) return &block;
    }
    return nullptr;
  }

  // Under mutex_: a finding's text, once per block, or "".
  std::string GuardFault(Block& block) {
    for (size_t i = 0; i < kGuardSize; ++i) {
      if (block.bytes[block.size + i] == kGuardPattern) continue;
      block.reported = true;
      return "was written beyond its end (" + std::to_string(i + 1) + " byte(s) after the " +
             std::to_string(block.size) + " of its block)";
    }
    return "";
  }
  std::string FreedFault(Block& block) {
    for (size_t i = 0; i < block.size; ++i) {
      if (block.bytes[i] == kFreedPattern) continue;
      block.reported = true;
      return "was written after it was destroyed (byte " + std::to_string(i) + " of its block)";
    }
    return "";
  }

  void Fault(const std::string& what) {
    book_.Find(home_.subscriber, Check::kVariantContent,
               home_.delivery + ": " + what_ + " " + what);
  }

  TraceBook& book_;
  CallRecord& home_;
  const std::string what_;  // "a WideString from GetValue("label")"
  std::atomic<int32_t> references_{1};
  std::mutex mutex_;
  std::vector<Block> blocks_;  // kept to the end: a freed one holds kFreedPattern
  unsigned checksAfterFinish_ = 0;
};

VariantCustody::VariantCustody(TraceBook& book) : book_(book) {}

VariantCustody::~VariantCustody() = default;

namespace {

// The text of a String or WideString, copied out of the module's content.
template <class CharT>
std::vector<CharT> TextOf(const zel::Variant& value) {
  const zel::StringData<CharT> words =
      hdcorvid::variants::detail::Load<zel::StringData<CharT> >(value);
  return std::vector<CharT>(words.data, words.data + words.size);
}

// The content in place of the module's: inline when it fits, else in block.
template <class CharT>
void StoreText(zel::Variant& value, zel::VariantTag kind, const std::vector<CharT>& text,
               CharT* block, zel::IAllocator* allocator) {
  zel::StringData<CharT> words{};
  const uint32_t inlineCapacity = sizeof words.inlineText / sizeof(CharT) - 1;
  CharT* characters =
      block != nullptr
          ? block
          : reinterpret_cast<CharT*>(value.value + offsetof(zel::StringData<CharT>, inlineText));
  if (!text.empty()) memcpy(characters, text.data(), text.size() * sizeof(CharT));
  characters[text.size()] = 0;
  words.data = characters;
  words.size = static_cast<uint32_t>(text.size());
  words.capacity = block != nullptr ? words.size : inlineCapacity;
  words.allocator = allocator;
  value.tag = kind;
  // The inline text is already in place: the words before it only.
  memcpy(value.value, &words, offsetof(zel::StringData<CharT>, inlineText));
}

}  // namespace

void VariantCustody::TakeOver(CallRecord& home, const std::string& operation, zel::Variant* value) {
  if (value == nullptr) return;
  const zel::VariantTag kind = value->tag;
  if (kind != tag::kWideString && kind != tag::kString && kind != tag::kByteArray) return;
  const std::string what = KindOf(kind) + " from " + operation;
  auto custody = std::make_unique<CustodyAllocator>(book_, home, what);
  if (kind == tag::kByteArray) {
    hdcorvid::variants::ByteSpan span{};
    hdcorvid::variants::ViewByteArray(value, &span);
    const std::vector<uint8_t> bytes(span.bytes, span.bytes + span.length);
    hdcorvid::variants::Destroy(value);
    uint8_t* block =
        bytes.empty() ? nullptr : static_cast<uint8_t*>(custody->NewContentBlock(bytes.size()));
    const size_t stored = block != nullptr ? bytes.size() : 0;
    if (stored != 0) memcpy(block, bytes.data(), stored);
    const zel::ByteVectorData words{block, block + stored, block + stored, custody.get()};
    value->tag = tag::kByteArray;
    memcpy(value->value, &words, sizeof words);
  } else if (kind == tag::kWideString) {
    const std::vector<zel::char16> text = TextOf<zel::char16>(*value);
    hdcorvid::variants::Destroy(value);
    const bool fits = text.size() < sizeof(zel::WideStringData::inlineText) / sizeof(zel::char16);
    auto* block = fits ? nullptr
                       : static_cast<zel::char16*>(
                             custody->NewContentBlock((text.size() + 1) * sizeof(zel::char16)));
    StoreText(*value, kind, fits || block != nullptr ? text : std::vector<zel::char16>(), block,
              custody.get());
  } else {
    const std::vector<char> text = TextOf<char>(*value);
    hdcorvid::variants::Destroy(value);
    const bool fits = text.size() < sizeof(zel::NarrowStringData::inlineText);
    auto* block = fits ? nullptr : static_cast<char*>(custody->NewContentBlock(text.size() + 1));
    StoreText(*value, kind, fits || block != nullptr ? text : std::vector<char>(), block,
              custody.get());
  }
  std::lock_guard<std::mutex> hold(mutex_);
  checked_.push_back(custody.get());
  contents_.push_back(std::move(custody));
}

void VariantCustody::CheckFreedBlocks() {
  std::lock_guard<std::mutex> hold(mutex_);
  checked_.erase(
      std::remove_if(checked_.begin(), checked_.end(),
                     [](CustodyAllocator* content) { return !content->CheckRecentBlocks(); }),
      checked_.end());
}

void VariantCustody::Settle() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& content : contents_) content->Settle();
}

}  // namespace workbench
