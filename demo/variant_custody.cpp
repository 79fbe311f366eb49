#include "demo/variant_custody.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "hdcorvid/variant_helpers.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace demo {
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

// The allocator that one content names: it owns the content's block and counts the content's
// references (1 as handed out).
class CustodyAllocator final : public zel::IAllocator {
 public:
  CustodyAllocator(TraceBook& book, CallRecord& home, std::string what, void* block, size_t size)
      : book_(book), home_(home), what_(std::move(what)), block_(block), size_(size) {}
  CustodyAllocator(const CustodyAllocator&) = delete;
  CustodyAllocator& operator=(const CustodyAllocator&) = delete;

  uint32_t ZEL_CALL AddRef() override { return static_cast<uint32_t>(++references_); }
  uint32_t ZEL_CALL Release() override {
    const int32_t count = --references_;
    if (count < 0) Fault("was destroyed twice (the allocator it names released once too often)");
    return static_cast<uint32_t>(count < 0 ? 0 : count);
  }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (out == nullptr) return zel::result::kInvalidArgument;
    if (iid != zel::iid::kObject && iid != zel::iid::kAllocator) {
      *out = nullptr;
      return zel::result::kInterfaceNotSupported;
    }
    ++references_;
    *out = static_cast<zel::IAllocator*>(this);
    return zel::result::kNoError;
  }
  // The content's allocator makes no new blocks: a copy takes an allocator of its own.
  void* ZEL_CALL Allocate(uint32_t) override { return nullptr; }
  void* ZEL_CALL Reallocate(void*, uint32_t) override { return nullptr; }
  void ZEL_CALL Free(void* block) override {
    if (block == nullptr) return;
    if (block != block_) {
      Fault("was destroyed with a block that is not its own given to its allocator's Free");
      return;
    }
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (!freed_.exchange(true)) {
        memset(block_, kFreedPattern, size_);
        return;
      }
    }
    Fault("was destroyed twice (its block freed twice)");
  }

  // A write into the freed block: reported once.
  void CheckFreedBlock() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!freed_.load() || written_) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(block_);
    for (size_t i = 0; i < size_; ++i) {
      if (bytes[i] == kFreedPattern) continue;
      written_ = true;
      Fault("was written after it was destroyed (byte " + std::to_string(i) + " of its block)");
      return;
    }
  }

  void Settle() {
    CheckFreedBlock();
    std::lock_guard<std::mutex> hold(mutex_);
    if (references_.load() > 0) {
      Fault(
          "was never destroyed: destroy every Variant the module stored into "
          "(hdcorvid::variants::Destroy, or hold it in a hdcorvid::VariantHolder)");
    } else if (block_ != nullptr && !freed_.load()) {
      Fault("was destroyed without giving its block back to the allocator the Variant names");
    }
    // A block never given back may have gone to the process heap directly: it stays.
    if (freed_.load()) DeleteBlock(block_);
  }

 private:
  void Fault(const std::string& what) {
    book_.Find(home_.subscriber, Check::kVariantContent,
               home_.delivery + ": " + what_ + " " + what);
  }

  TraceBook& book_;
  CallRecord& home_;
  const std::string what_;  // "a WideString from GetValue("label")"
  void* const block_;       // null: the content had none (inline text, no bytes)
  const size_t size_;
  std::atomic<int32_t> references_{1};
  std::mutex mutex_;  // the freed block's pattern: written, then checked
  std::atomic<bool> freed_{false};
  bool written_ = false;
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
  std::unique_ptr<CustodyAllocator> custody;
  if (kind == tag::kByteArray) {
    hdcorvid::variants::ByteSpan span{};
    hdcorvid::variants::ViewByteArray(value, &span);
    const std::vector<uint8_t> bytes(span.bytes, span.bytes + span.length);
    hdcorvid::variants::Destroy(value);
    uint8_t* block = bytes.empty() ? nullptr : static_cast<uint8_t*>(NewBlock(bytes.size()));
    if (block != nullptr) memcpy(block, bytes.data(), bytes.size());
    custody = std::make_unique<CustodyAllocator>(book_, home, what, block, bytes.size());
    const zel::ByteVectorData words{block, block + (block ? bytes.size() : 0),
                                    block + (block ? bytes.size() : 0), custody.get()};
    value->tag = tag::kByteArray;
    memcpy(value->value, &words, sizeof words);
  } else if (kind == tag::kWideString) {
    const std::vector<zel::char16> text = TextOf<zel::char16>(*value);
    hdcorvid::variants::Destroy(value);
    const bool fits = text.size() < sizeof(zel::WideStringData::inlineText) / sizeof(zel::char16);
    const size_t size = (text.size() + 1) * sizeof(zel::char16);
    auto* block = fits ? nullptr : static_cast<zel::char16*>(NewBlock(size));
    custody = std::make_unique<CustodyAllocator>(book_, home, what, block, fits ? 0 : size);
    StoreText(*value, kind, text, block, custody.get());
  } else {
    const std::vector<char> text = TextOf<char>(*value);
    hdcorvid::variants::Destroy(value);
    const bool fits = text.size() < sizeof(zel::NarrowStringData::inlineText);
    auto* block = fits ? nullptr : static_cast<char*>(NewBlock(text.size() + 1));
    custody =
        std::make_unique<CustodyAllocator>(book_, home, what, block, fits ? 0 : text.size() + 1);
    StoreText(*value, kind, text, block, custody.get());
  }
  std::lock_guard<std::mutex> hold(mutex_);
  contents_.push_back(std::move(custody));
}

void VariantCustody::CheckFreedBlocks() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& content : contents_) content->CheckFreedBlock();
}

void VariantCustody::Settle() {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& content : contents_) content->Settle();
}

}  // namespace demo
