// The SDK's Variant helpers against Variants the module's own code fills: every tag, blocks
// on a host allocator and on the process heap, the reads and views, and VariantHolder.
#include "hdcorvid/variant_helpers.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "access/variant_values.h"
#include "sim/allocator.h"
#include "sim/counted.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace tag = zel::variant_tag;
namespace variants = hdcorvid::variants;
using zel::Variant;

Variant Zeroed() {
  Variant variant;
  memset(&variant, 0, sizeof variant);
  return variant;
}

bool AllZero(const Variant& variant) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&variant);
  for (size_t i = 0; i < sizeof variant; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class CountedObject final : public sim::Counted<zel::IObject, 0x1234u> {};

// Records the storage its DestroyValue was given.
class RecordingDestroyer final : public zel::IBoxedValueDestroyer {
 public:
  void ZEL_CALL Reserved0() override {}
  void ZEL_CALL Reserved1() override {}
  void ZEL_CALL DestroyValue(void* storage) override { destroyed.push_back(storage); }
  std::vector<void*> destroyed;
};

// What a case leaves for the checks: the process-heap block it made, if any.
struct Made {
  const void* processHeapBlock = nullptr;
};

struct Fixture {
  sim::CountingAllocator allocator;
  CountedObject object;
  RecordingDestroyer destroyer;
  zel::BoxedTypeDescription type{};
};

struct DestroyCase {
  const char* name;
  std::function<Made(Variant&, Fixture&)> fill;
};

const zel::char16 kShort[] = ZEL_WIDE("ab");
const zel::char16 kLong[] = ZEL_WIDE("a text beyond the inline buffer");

Made WideString(Variant& variant, zel::IAllocator* allocator, const zel::char16* text) {
  zel::wstring_t value(text, allocator);
  hdcorvid::SetWideString(variant, value);
  const zel::WideStringData words = variants::detail::Load<zel::WideStringData>(variant);
  const bool onHeap = static_cast<const void*>(words.data) !=
                      variant.value + offsetof(zel::WideStringData, inlineText);
  return {allocator == nullptr && onHeap ? words.data : nullptr};
}

Made ByteArray(Variant& variant, zel::IAllocator* allocator, uint32_t count) {
  std::vector<uint8_t> bytes(count, 0x5a);
  zel::ByteVector value(bytes.data(), count, allocator);
  hdcorvid::SetByteArray(variant, value);
  const zel::ByteVectorData words = variants::detail::Load<zel::ByteVectorData>(variant);
  return {allocator == nullptr ? words.begin : nullptr};
}

Made NarrowString(Variant& variant, zel::IAllocator* allocator, const char* text) {
  variant.tag = tag::kString;
  new (variant.value)
      zel::string_t(text, allocator);  // the published words, made by the module's string
  return {};
}

const DestroyCase kDestroyCases[] = {
    {"Empty", [](Variant&, Fixture&) { return Made{}; }},
    {"Int32",
     [](Variant& v, Fixture&) {
       hdcorvid::SetInt32(v, -7);
       return Made{};
     }},
    {"Int64",
     [](Variant& v, Fixture&) {
       hdcorvid::SetInt64(v, 1LL << 40);
       return Made{};
     }},
    {"WideString inline, process heap",
     [](Variant& v, Fixture&) { return WideString(v, nullptr, kShort); }},
    {"WideString on the heap, process heap",
     [](Variant& v, Fixture&) { return WideString(v, nullptr, kLong); }},
    {"WideString inline, host allocator",
     [](Variant& v, Fixture& f) { return WideString(v, &f.allocator, kShort); }},
    {"WideString on the heap, host allocator",
     [](Variant& v, Fixture& f) { return WideString(v, &f.allocator, kLong); }},
    {"ByteArray, process heap", [](Variant& v, Fixture&) { return ByteArray(v, nullptr, 5); }},
    {"ByteArray, host allocator",
     [](Variant& v, Fixture& f) { return ByteArray(v, &f.allocator, 5); }},
    {"ByteArray without bytes, host allocator",
     [](Variant& v, Fixture& f) { return ByteArray(v, &f.allocator, 0); }},
    {"String on the heap, host allocator",
     [](Variant& v, Fixture& f) { return NarrowString(v, &f.allocator, "longer than fifteen"); }},
    {"String inline, host allocator",
     [](Variant& v, Fixture& f) { return NarrowString(v, &f.allocator, "short"); }},
    {"Object",
     [](Variant& v, Fixture& f) {
       v.tag = tag::kObject;
       zel::IObject* object = &f.object;
       object->AddRef();
       memcpy(v.value, &object, sizeof object);
       return Made{};
     }},
    {"Boxed with an allocator",
     [](Variant& v, Fixture& f) {
       f.type.destroyer = &f.destroyer;
       f.allocator.AddRef();
       const zel::BoxedValue boxed{f.allocator.Allocate(24), &f.type, &f.allocator};
       v.tag = tag::kBoxed;
       memcpy(v.value, &boxed, sizeof boxed);
       return Made{};
     }},
    {"Boxed without an allocator: not owned",
     [](Variant& v, Fixture& f) {
       static int storage;
       const zel::BoxedValue boxed{&storage, &f.type, nullptr};
       v.tag = tag::kBoxed;
       memcpy(v.value, &boxed, sizeof boxed);
       return Made{};
     }},
    {"ByteArray reference: not owned",
     [](Variant& v, Fixture&) {
       static uint8_t bytes[4];
       v.tag = tag::kByteArrayReference;
       uint8_t* address = bytes;
       memcpy(v.value, &address, sizeof address);
       return Made{};
     }},
};

TEST(VariantHelpers, DestroyReleasesWhatEachTagOwnsAndLeavesTheVariantZeroFilled) {
  for (const DestroyCase& entry : kDestroyCases) {
    SCOPED_TRACE(entry.name);
    Fixture fixture;
    Variant variant = Zeroed();
    const Made made = entry.fill(variant, fixture);
    (void)made;  // read on Windows only
#if defined(_WIN32)
    if (made.processHeapBlock != nullptr) {
      ASSERT_TRUE(HeapValidate(GetProcessHeap(), 0, made.processHeapBlock));
    }
#endif
    EXPECT_TRUE(variants::Destroy(&variant));
    EXPECT_TRUE(AllZero(variant));
    EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 0);
    EXPECT_EQ(fixture.allocator.References(), 1);
    EXPECT_EQ(fixture.object.References(), 1);
    EXPECT_TRUE(fixture.allocator.Errors().empty());
    EXPECT_TRUE(fixture.object.Errors().empty());
#if defined(_WIN32)
    // A freed block is no longer one of the heap's blocks in use.
    if (made.processHeapBlock != nullptr) {
      EXPECT_FALSE(HeapValidate(GetProcessHeap(), 0, made.processHeapBlock));
    }
#endif
  }
}

TEST(VariantHelpers, BoxedStorageIsDestroyedThroughItsTypeOnlyWhenOwned) {
  Fixture fixture;
  Variant owned = Zeroed();
  kDestroyCases[13].fill(owned, fixture);
  const void* storage = variants::detail::Load<zel::BoxedValue>(owned).storage;
  Variant borrowed = Zeroed();
  kDestroyCases[14].fill(borrowed, fixture);
  variants::Destroy(&owned);
  variants::Destroy(&borrowed);
  EXPECT_EQ(fixture.destroyer.destroyed, std::vector<void*>{const_cast<void*>(storage)});
}

TEST(VariantHelpers, AnInvalidTagIsLeftAsItIs) {
  for (zel::VariantTag invalid : {18u, 0x1009u, 0x2000u}) {
    Variant variant = Zeroed();
    variant.tag = invalid;
    variant.value[20] = 1;
    EXPECT_FALSE(variants::Destroy(&variant)) << invalid;
    EXPECT_EQ(variant.tag, invalid);
    EXPECT_EQ(variant.value[20], 1);
  }
  EXPECT_TRUE(variants::Destroy(nullptr));
}

TEST(VariantHelpers, ReadsAndViewsAnswerOnlyForTheirTag) {
  Fixture fixture;
  Variant int32 = Zeroed(), int64 = Zeroed(), text = Zeroed(), bytes = Zeroed();
  hdcorvid::SetInt32(int32, -5);
  hdcorvid::SetInt64(int64, 0x100000002LL);
  WideString(text, nullptr, kLong);
  ByteArray(bytes, &fixture.allocator, 3);

  int32_t number = 99;
  int64_t wide = 99;
  variants::WideText characters{nullptr, 99};
  variants::ByteSpan span{nullptr, 99};
  EXPECT_TRUE(variants::ReadInt32(&int32, &number));
  EXPECT_EQ(number, -5);
  EXPECT_TRUE(variants::ReadInt64(&int64, &wide));
  EXPECT_EQ(wide, 0x100000002LL);
  ASSERT_TRUE(variants::ViewWideString(&text, &characters));
  EXPECT_EQ(
      std::u16string(reinterpret_cast<const char16_t*>(characters.characters), characters.length),
      std::u16string(u"a text beyond the inline buffer"));
  EXPECT_EQ(characters.characters[characters.length], 0);
  ASSERT_TRUE(variants::ViewByteArray(&bytes, &span));
  EXPECT_EQ(std::vector<uint8_t>(span.bytes, span.bytes + span.length),
            (std::vector<uint8_t>{0x5a, 0x5a, 0x5a}));

  // Each read refuses every other tag and leaves its output alone.
  const Variant* all[] = {&int32, &int64, &text, &bytes};
  for (const Variant* value : all) {
    int32_t untouched32 = 1;
    int64_t untouched64 = 1;
    variants::WideText untouchedText{nullptr, 1};
    variants::ByteSpan untouchedSpan{nullptr, 1};
    EXPECT_EQ(variants::ReadInt32(value, &untouched32), value == &int32);
    EXPECT_EQ(variants::ReadInt64(value, &untouched64), value == &int64);
    EXPECT_EQ(variants::ViewWideString(value, &untouchedText), value == &text);
    EXPECT_EQ(variants::ViewByteArray(value, &untouchedSpan), value == &bytes);
    EXPECT_EQ(untouched32, value == &int32 ? -5 : 1);
    EXPECT_EQ(untouched64, value == &int64 ? 0x100000002LL : 1);
    EXPECT_EQ(untouchedText.length, value == &text ? characters.length : 1u);
    EXPECT_EQ(untouchedSpan.length, value == &bytes ? 3u : 1u);
  }
  EXPECT_FALSE(variants::ReadInt32(nullptr, &number));
  for (Variant* value : {&int32, &int64, &text, &bytes}) variants::Destroy(value);
  EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 0);
}

TEST(VariantHelpers, SetInt32DestroysTheOldContentFirst) {
  Fixture fixture;
  Variant variant = Zeroed();
  ByteArray(variant, &fixture.allocator, 4);
  variants::SetInt32(&variant, 12);
  EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 0);
  EXPECT_EQ(fixture.allocator.References(), 1);
  int32_t number = 0;
  EXPECT_TRUE(variants::ReadInt32(&variant, &number));
  EXPECT_EQ(number, 12);
}

TEST(VariantHelpers, TheHolderDestroysAtResetAndAtScopeExit) {
  Fixture fixture;
  {
    hdcorvid::VariantHolder holder(3);
    int32_t selector = 0;
    EXPECT_TRUE(variants::ReadInt32(holder.get(), &selector));
    EXPECT_EQ(selector, 3);
    ByteArray(*holder.Reset(), &fixture.allocator, 2);
    EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 1);
    EXPECT_EQ(holder.Reset()->tag, tag::kEmpty);
    EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 0);
    WideString(*holder.Reset(), &fixture.allocator, kLong);
    EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 1);
  }
  EXPECT_EQ(fixture.allocator.OutstandingBlocks(), 0);
  EXPECT_EQ(fixture.allocator.References(), 1);
}

}  // namespace
