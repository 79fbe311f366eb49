// Variant values: destruction by tag, the setters' in-place and destroy-first paths, the
// Empty state after a failed construction, typed access, and the byte vector.
#include "access/variant_values.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/allocator.h"
#include "tests/support/check_reports.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

namespace tag = zel::variant_tag;
using hdcorvid::ByteArrayOf;
using hdcorvid::DestroyVariant;
using hdcorvid::Int32Of;
using hdcorvid::Int64Of;
using hdcorvid::WideStringOf;
using zel::ByteVector;
using zel::Variant;
using zel::wstring_t;

// A Variant the test owns; destroyed by the module's rules when it goes.
struct OwnedVariant {
  // An all-zero Variant counts as Empty, so setters can run on it and the destructor has nothing
  // to release if no value was stored.
  OwnedVariant() { memset(&variant, 0, sizeof variant); }
  ~OwnedVariant() { DestroyVariant(variant); }
  Variant variant;
};

// Reads a field by its byte offset through memcpy, which needs neither alignment nor a matching
// type at that place. The offset plus the size of T must stay within the Variant.
template <class T>
T FieldAt(const Variant& variant, size_t offset) {
  T value;
  memcpy(&value, reinterpret_cast<const unsigned char*>(&variant) + offset, sizeof value);
  return value;
}

// Overwrites the bytes without releasing what they held. T is deduced from the argument, so
// callers cast a pointer to the interface type first: the address of a base can differ from that
// of the full object.
template <class T>
void PutAt(Variant& variant, size_t offset, T value) {
  memcpy(reinterpret_cast<unsigned char*>(&variant) + offset, &value, sizeof value);
}

// What a destroyed object or allocator field is expected to hold: the old pointer with its bits
// flipped. It is computed on the integer because ~ does not apply to pointers.
template <class T>
uintptr_t Complement(T* pointer) {
  return ~reinterpret_cast<uintptr_t>(pointer);
}

std::vector<uint8_t> Bytes(const ByteVector& vector) {
  return std::vector<uint8_t>(vector.begin(), vector.end());
}

// Copies the bytes into a block of exactly their number. A null allocator means the process heap.
ByteVector MakeBytes(std::vector<uint8_t> bytes, zel::IAllocator* allocator) {
  return ByteVector(bytes.data(), static_cast<uint32_t>(bytes.size()), allocator);
}

// Widens char by char, which is right for ASCII only; Narrow reverses it under the same condition.
wstring_t MakeWide(const std::string& ascii, zel::IAllocator* allocator) {
  wstring_t text(allocator);
  for (char c : ascii) text.append(1, static_cast<zel::char16>(c));
  return text;
}

std::string Narrow(const wstring_t& text) {
  std::string ascii;
  for (uint32_t i = 0; i < text.size(); ++i) ascii += static_cast<char>(text[i]);
  return ascii;
}

// Records what the module calls on a boxed value's destroyer.
class RecordingDestroyer final : public zel::IBoxedValueDestroyer {
 public:
  // The module must call DestroyValue and no other slot, so a call that lands here fails the test.
  void ZEL_CALL Reserved0() override { ADD_FAILURE() << "destroyer slot 0"; }
  void ZEL_CALL Reserved1() override { ADD_FAILURE() << "destroyer slot 1"; }
  // Notes the address and frees nothing: the block goes back through the boxed value's allocator,
  // and a free here would be a second one.
  void ZEL_CALL DestroyValue(void* storage) override { destroyed.push_back(storage); }
  std::vector<void*> destroyed;
};

// Two host allocators; each test ends with every block back and no reference kept, on
// them and on the process heap.
class VariantTest : public ::testing::Test {
 protected:
  // Blocks that the process already holds are taken as the baseline, so only those left by the
  // test count.
  void SetUp() override {
#if !defined(_WIN32)
    heapBlocksAtStart_ = zel::platform::testing::OutstandingHeapBlocks();
#endif
  }
  // Runs after the locals of the test body are gone, so variants and vectors declared there have
  // already given back their blocks. The 1 is the allocator's own reference.
  void TearDown() override {
    for (sim::CountingAllocator* host : {&hostA, &hostB}) {
      EXPECT_EQ(0, host->OutstandingBlocks());
      EXPECT_EQ(1, host->References());
      // front() is reached only when the expectation fails, and then the list is not empty.
      EXPECT_TRUE(host->Errors().empty()) << host->Errors().front();
    }
#if !defined(_WIN32)
    // A test may end with an injected failure still pending; it must not reach a later test.
    zel::platform::testing::FailHeapAllocation(0);
    EXPECT_EQ(heapBlocksAtStart_, zel::platform::testing::OutstandingHeapBlocks());
#endif
  }

  int64_t HeapBlocksInUse() const {
#if !defined(_WIN32)
    return zel::platform::testing::OutstandingHeapBlocks() - heapBlocksAtStart_;
#else
    // There is no count to read here, so comparisons with other numbers than 0 stand under the
    // same platform condition at their callers.
    return 0;
#endif
  }

  sim::CountingAllocator hostA;
  sim::CountingAllocator hostB;

 private:
  int64_t heapBlocksAtStart_ = 0;
};

// A byte array laid out by hand at the documented offsets, as a subscriber built by another
// compiler would: the module frees the block through that allocator and releases it.
TEST_F(VariantTest, DestroysAByteArrayLaidOutAtTheDocumentedOffsets) {
  // Offsets are built from the pointer size so that they hold for 32 and 64 bits. The value starts
  // at 8; with 8-byte pointers, begin is at 8, end at 16, the end of the capacity at 24 and the
  // allocator at 32.
  const size_t pointer = sizeof(void*);
  Variant variant;
  // A fill other than zero shows whether bytes outside the array's own fields are written.
  memset(&variant, 0x5A, sizeof variant);
  void* block = hostA.Allocate(6);
  // The reference that the Variant will own. DestroyVariant releases it, which brings the count
  // back to 1.
  hostA.AddRef();
  PutAt<uint32_t>(variant, 0, tag::kByteArray);
  PutAt(variant, 8, block);
  // End is put at 4 of 6 bytes so that size and capacity can be told apart.
  PutAt(variant, 8 + pointer, static_cast<char*>(block) + 4);
  PutAt(variant, 8 + 2 * pointer, static_cast<char*>(block) + 6);
  PutAt(variant, 8 + 3 * pointer, static_cast<zel::IAllocator*>(&hostA));

  EXPECT_EQ(4u, ByteArrayOf(variant).size());
  EXPECT_EQ(6u, ByteArrayOf(variant).capacity());
  DestroyVariant(variant);

  EXPECT_EQ(0, hostA.OutstandingBlocks());
  EXPECT_EQ(1, hostA.References());
  EXPECT_EQ(tag::kByteArray, FieldAt<uint32_t>(variant, 0)) << "the tag stays for the next store";
  EXPECT_EQ(0x5A5A5A5Au, FieldAt<uint32_t>(variant, 4)) << "reserved word";
  // The block is freed by now; only the stored address is compared, nothing is read through it.
  EXPECT_EQ(block, FieldAt<void*>(variant, 8 + pointer)) << "end set to begin";
  EXPECT_EQ(Complement(static_cast<zel::IAllocator*>(&hostA)),
            FieldAt<uintptr_t>(variant, 8 + 3 * pointer));
}

TEST_F(VariantTest, DestroyReleasesNothingForTagsThatOwnNothing) {
  const uint32_t tags[] = {0,          1,      2,      3,      4,      5,      6,
                           tag::kByte, 8,      9,      10,     11,     12,     16,
                           0x4000,     0x4009, 0x400D, 0x400E, 0x400F, 0x4011, 0x5007};
  for (uint32_t value : tags) {
    SCOPED_TRACE(value);
    testsupport::CheckReportScope checks;
    Variant variant;
    // If one of these tags were taken for an owning one, the module would follow a pointer made of
    // 0xC3 bytes or change the area. The byte comparison below catches any write.
    memset(&variant, 0xC3, sizeof variant);
    variant.tag = value;
    const Variant before = variant;
    DestroyVariant(variant);
    EXPECT_EQ(0, memcmp(&before, &variant, sizeof variant));
    EXPECT_EQ(0u, checks.reports());
  }
}

// The Variant stays as untouched as with the tags above; the difference is the one failed check
// that each of these tags reports.
TEST_F(VariantTest, DestroyOfAnInvalidTagFailsACheckAndReleasesNothing) {
  const uint32_t tags[] = {18,     0x1000, 0x1006, 0x1008, 0x2007,
                           0x4012, 0x5006, 0x5008, 0x8000, 0xFFFFFFFFu};
  for (uint32_t value : tags) {
    SCOPED_TRACE(value);
    testsupport::CheckReportScope checks;
    Variant variant;
    memset(&variant, 0xC3, sizeof variant);
    variant.tag = value;
    const Variant before = variant;
    DestroyVariant(variant);
    EXPECT_EQ(0, memcmp(&before, &variant, sizeof variant));
    EXPECT_EQ(1u, checks.reports());
  }
}

TEST_F(VariantTest, DestroyOfAReferenceLeavesTheReferencedValueAlone) {
  OwnedVariant referenced;
  hdcorvid::SetByteArray(referenced.variant, MakeBytes({1, 2, 3}, &hostA));
  Variant reference{};
  reference.tag = tag::kByteArrayReference;
  // The value area holds the address of the other Variant's array. Destroying the reference must
  // not free that array, because its owner still does so at the end of the test.
  PutAt(reference, 8, &ByteArrayOf(referenced.variant));
  DestroyVariant(reference);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Bytes(ByteArrayOf(referenced.variant)));
  EXPECT_EQ(1, hostA.OutstandingBlocks());
}

TEST_F(VariantTest, DestroyOfAnObjectReleasesItAndLeavesTheComplement) {
  Variant variant{};
  variant.tag = tag::kObject;
  // Stands for the reference that the Variant takes over; the destruction gives it back.
  hostA.AddRef();
  zel::IObject* object = &hostA;
  PutAt(variant, 8, object);
  DestroyVariant(variant);
  EXPECT_EQ(1, hostA.References());
  EXPECT_EQ(Complement(object), FieldAt<uintptr_t>(variant, 8));

  // With a null object there is nothing to release, and the field stays null instead of turning
  // into the complement.
  Variant none{};
  none.tag = tag::kObject;
  DestroyVariant(none);
  EXPECT_EQ(nullptr, FieldAt<void*>(none, 8));
}

// Destroyer and freeing depend on different fields. The destroyer runs when storage, type and
// allocator are all present; without a type the block is still freed. Without an allocator the
// storage pointer is only cleared. With an allocator but no storage, the allocator's reference is
// released all the same.
TEST_F(VariantTest, DestroyOfABoxedValueFollowsItsAllocatorAndType) {
  struct Case {
    const char* name;
    bool storage;
    bool type;
    bool allocator;
    bool destroyed;
  };
  const Case cases[] = {
      {"storage, type and allocator", true, true, true, true},
      {"no type: freed without the destroyer", true, false, true, false},
      {"no allocator: dropped", true, true, false, false},
      {"no storage", false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDestroyer destroyer;
    zel::BoxedTypeDescription description{};
    description.destroyer = &destroyer;
    // A dropped block is not the module's to free: it comes from B and the test frees it.
    sim::CountingAllocator& blockSource = c.allocator ? hostA : hostB;
    void* storage = c.storage ? blockSource.Allocate(24) : nullptr;
    if (c.allocator) hostA.AddRef();

    Variant variant{};
    variant.tag = tag::kBoxed;
    // The description and the destroyer are locals of this round, so they outlive the
    // DestroyVariant call that uses them.
    const zel::BoxedValue boxed{storage, c.type ? &description : nullptr,
                                c.allocator ? &hostA : nullptr};
    // The value area is raw storage, so the struct is copied in and later read back as bytes.
    memcpy(variant.value, &boxed, sizeof boxed);
    DestroyVariant(variant);

    zel::BoxedValue after;
    memcpy(&after, variant.value, sizeof after);
    EXPECT_EQ(nullptr, after.storage);
    EXPECT_EQ(c.destroyed ? std::vector<void*>{storage} : std::vector<void*>{},
              destroyer.destroyed);
    EXPECT_EQ(0, hostA.OutstandingBlocks());
    EXPECT_EQ(1, hostA.References());
    if (c.allocator) {
      // The allocator was released, so its field holds the complement. In the other branch it was
      // null from the start and stays null.
      EXPECT_EQ(Complement(static_cast<zel::IAllocator*>(&hostA)),
                reinterpret_cast<uintptr_t>(after.allocator));
    } else {
      EXPECT_EQ(nullptr, after.allocator);
      EXPECT_EQ(1, hostB.OutstandingBlocks());
      // The module let go of the block without freeing it, so the test returns it to B; otherwise
      // TearDown would count it as left over.
      hostB.Free(storage);
    }
  }
}

TEST_F(VariantTest, DestroyOfStringsFreesTheirBuffersThroughTheirAllocators) {
  {
    Variant variant{};
    variant.tag = tag::kWideString;
    // Placement new builds the string inside the value area. No destructor runs for it on its own,
    // so DestroyVariant must end its life.
    wstring_t* text = ::new (static_cast<void*>(variant.value)) wstring_t(&hostA);
    // Long enough to need a heap buffer, as the block counts below confirm; a short text would
    // stay inline and leave nothing to free. The two strings use different allocators to show that
    // each buffer returns to its own.
    text->append(20, zel::char16('w'));
    Variant narrow{};
    narrow.tag = tag::kString;
    zel::string_t* bytes = ::new (static_cast<void*>(narrow.value)) zel::string_t(&hostB);
    bytes->append(40, 'n');
    EXPECT_EQ(1, hostA.OutstandingBlocks());
    EXPECT_EQ(1, hostB.OutstandingBlocks());
    DestroyVariant(variant);
    DestroyVariant(narrow);
  }
  EXPECT_EQ(0, hostA.OutstandingBlocks());
  EXPECT_EQ(0, hostB.OutstandingBlocks());
}

// Every setter on every kind of old content: the old content is released (or kept, for
// the same tag) and the new value is readable through typed access.
TEST_F(VariantTest, SettersReplaceAnyContent) {
  enum class Old { kEmpty, kInt32, kInt64, kWide, kBytes, kObject };
  const Old olds[] = {Old::kEmpty, Old::kInt32, Old::kInt64, Old::kWide, Old::kBytes, Old::kObject};
  // The sources live on the process heap, so the counts of hostA speak of the old content alone.
  const wstring_t text = MakeWide("a text longer than seven", nullptr);
  const ByteVector bytes = MakeBytes({9, 8, 7, 6}, nullptr);
  enum class Setter { kInt32, kInt64, kWide, kBytes };
  // Runs 4 setters over 6 kinds of old content, 24 combinations in all.
  for (Setter setter : {Setter::kInt32, Setter::kInt64, Setter::kWide, Setter::kBytes}) {
    for (Old old : olds) {
      SCOPED_TRACE(testing::Message()
                   << "setter " << static_cast<int>(setter) << " old " << static_cast<int>(old));
      testsupport::CheckReportScope checks;
      {
        // The inner scope ends before the reports are counted, so the check covers the destruction
        // of the new content too.
        OwnedVariant owned;
        Variant& v = owned.variant;
        switch (old) {
          case Old::kEmpty:
            break;
          case Old::kInt32:
            hdcorvid::SetInt32(v, -5);
            break;
          case Old::kInt64:
            hdcorvid::SetInt64(v, -6);
            break;
          case Old::kWide:
            hdcorvid::SetWideString(v, MakeWide("old text on the heap", &hostA));
            break;
          case Old::kBytes:
            hdcorvid::SetByteArray(v, MakeBytes({1, 2}, &hostA));
            break;
          case Old::kObject:
            // The Variant owns one reference to its object, so one is taken for it before the
            // pointer is stored by hand.
            hostA.AddRef();
            v.tag = tag::kObject;
            PutAt(v, 8, static_cast<zel::IObject*>(&hostA));
            break;
        }
        switch (setter) {
          case Setter::kInt32:
            hdcorvid::SetInt32(v, 0x7654321);
            EXPECT_EQ(tag::kInt32, v.tag);
            EXPECT_EQ(0x7654321, Int32Of(v));
            break;
          case Setter::kInt64:
            // 0x100000002 is 1 in the high half and 2 in the low half, so the two 32-bit reads can
            // tell the halves apart.
            hdcorvid::SetInt64(v, 0x100000002LL);
            EXPECT_EQ(tag::kInt64, v.tag);
            EXPECT_EQ(2u, FieldAt<uint32_t>(v, 8)) << "low 32 bits first";
            EXPECT_EQ(1u, FieldAt<uint32_t>(v, 12));
            break;
          case Setter::kWide:
            hdcorvid::SetWideString(v, text);
            EXPECT_EQ(tag::kWideString, v.tag);
            EXPECT_EQ("a text longer than seven", Narrow(WideStringOf(v)));
            break;
          case Setter::kBytes:
            hdcorvid::SetByteArray(v, bytes);
            EXPECT_EQ(tag::kByteArray, v.tag);
            EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6}), Bytes(ByteArrayOf(v)));
            EXPECT_EQ(nullptr, ByteArrayOf(v).allocator());
            break;
        }
        // Same-kind stores assign to the existing string or array instead of destroying it first.
        // What becomes of the old buffer then depends on the assignment, which the in-place tests
        // below cover.
        const bool sameKind = (setter == Setter::kWide && old == Old::kWide) ||
                              (setter == Setter::kBytes && old == Old::kBytes);
        if (!sameKind) {
          EXPECT_EQ(0, hostA.OutstandingBlocks()) << "old content released first";
          EXPECT_EQ(1, hostA.References());
        }
      }
      EXPECT_EQ(0u, checks.reports());
    }
  }
}

TEST_F(VariantTest, SetInt32OnAnInt32TouchesOnlyTheValue) {
  // Needs no OwnedVariant, because an Int32 owns nothing.
  Variant variant;
  memset(&variant, 0xE7, sizeof variant);
  variant.tag = tag::kInt32;
  hdcorvid::SetInt32(variant, 42);
  EXPECT_EQ(42, Int32Of(variant));
  // Starts behind the 4-byte tag and skips the value at 8 to 11. The word at 4 to 7 and the bytes
  // from 12 on must still show the fill.
  for (size_t offset = 4; offset < sizeof variant; ++offset) {
    if (offset >= 8 && offset < 12) continue;
    EXPECT_EQ(0xE7, FieldAt<uint8_t>(variant, offset)) << offset;
  }
}

TEST_F(VariantTest, SetWideStringOnAWideStringAssignsInPlace) {
  OwnedVariant owned;
  hdcorvid::SetWideString(owned.variant, MakeWide("twenty characters...", &hostA));
  const zel::char16* buffer = WideStringOf(owned.variant).data();

  // 12 characters fit into the buffer that holds 20, and the allocator is the same, so the
  // assignment can write into it.
  hdcorvid::SetWideString(owned.variant, MakeWide("shorter on A", &hostA));
  EXPECT_EQ(buffer, WideStringOf(owned.variant).data()) << "same allocator keeps the buffer";
  EXPECT_EQ("shorter on A", Narrow(WideStringOf(owned.variant)));

  // The allocator changes with the source. The string cannot keep A's buffer, so that block is
  // freed and the reference on A is dropped.
  hdcorvid::SetWideString(owned.variant, MakeWide("now from B's heap", &hostB));
  EXPECT_EQ(&hostB, WideStringOf(owned.variant).allocator());
  EXPECT_EQ(0, hostA.OutstandingBlocks());
  EXPECT_EQ(1, hostA.References());
  EXPECT_EQ("now from B's heap", Narrow(WideStringOf(owned.variant)));
}

TEST_F(VariantTest, SetByteArrayOnAByteArrayTakesTheSourcesAllocator) {
  OwnedVariant owned;
  hdcorvid::SetByteArray(owned.variant, MakeBytes({1, 2, 3}, &hostA));
  // A named source, so its own block on B is still there when B's blocks are counted at the end.
  const ByteVector fromB = MakeBytes({4, 5}, &hostB);
  hdcorvid::SetByteArray(owned.variant, fromB);
  EXPECT_EQ(0, hostA.OutstandingBlocks()) << "old storage freed through the old allocator";
  EXPECT_EQ(1, hostA.References());
  EXPECT_EQ(&hostB, ByteArrayOf(owned.variant).allocator());
  // The capacity is that of the new content, 2, and not the 3 of the array it replaced.
  EXPECT_EQ(2u, ByteArrayOf(owned.variant).capacity());
  EXPECT_EQ((std::vector<uint8_t>{4, 5}), Bytes(ByteArrayOf(owned.variant)));

  // An empty source without allocator: an empty array on the process heap.
  hdcorvid::SetByteArray(owned.variant, ByteVector(nullptr));
  EXPECT_EQ(tag::kByteArray, owned.variant.tag);
  EXPECT_TRUE(ByteArrayOf(owned.variant).empty());
  EXPECT_EQ(nullptr, ByteArrayOf(owned.variant).data());
  // The null allocator is taken over from the empty source; the array does not hold on to B.
  EXPECT_EQ(nullptr, ByteArrayOf(owned.variant).allocator());
  EXPECT_EQ(1, hostB.OutstandingBlocks()) << "only the source's own block is left";
}

TEST_F(VariantTest, AByteArrayWithoutAllocatorLivesOnTheProcessHeap) {
  {
    OwnedVariant owned;
    hdcorvid::SetByteArray(owned.variant, MakeBytes({7, 7, 7}, nullptr));
    EXPECT_EQ(nullptr, ByteArrayOf(owned.variant).allocator());
#if !defined(_WIN32)
    // The temporary from MakeBytes is gone by the end of its statement, so the one block is the
    // Variant's copy.
    EXPECT_EQ(1, HeapBlocksInUse());
#endif
  }
#if !defined(_WIN32)
  EXPECT_EQ(0, HeapBlocksInUse());
#endif
}

// A construction that fails after the old content is gone leaves the Variant Empty; a
// failed in-place assignment leaves it as it was.
TEST_F(VariantTest, AFailedStoreLeavesTheDocumentedState) {
  struct Case {
    const char* name;
    bool oldIsSameKind;
    bool wide;
  };
  const Case cases[] = {
      {"wide string over an Int32", false, true},
      {"wide string in place", true, true},
      {"byte array over an Int32", false, false},
      {"byte array in place", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedVariant owned;
    Variant& v = owned.variant;
    if (!c.oldIsSameKind) {
      hdcorvid::SetInt32(v, 77);
    } else if (c.wide) {
      hdcorvid::SetWideString(v, MakeWide("old text on A's heap", &hostA));
    } else {
      hdcorvid::SetByteArray(v, MakeBytes({1}, &hostA));
    }
    // A snapshot of the raw bytes, buffer pointer included, so equality later also proves that the
    // buffer was not replaced. It owns nothing and must not be destroyed.
    const Variant before = v;
    // Both sources are built before the failure is armed. The stores allocate through the source's
    // allocator, so the next request to B is the one the store makes.
    const wstring_t text = MakeWide("needs a heap buffer", &hostB);
    const ByteVector bytes = MakeBytes({5, 6, 7}, &hostB);
    hostB.FailAllocation(1);
    if (c.wide) {
      EXPECT_THROW(hdcorvid::SetWideString(v, text), std::bad_alloc);
    } else {
      EXPECT_THROW(hdcorvid::SetByteArray(v, bytes), std::bad_alloc);
    }
    if (c.oldIsSameKind) {
      // The new block is requested before the old content is touched, so a refusal changes
      // nothing.
      EXPECT_EQ(0, memcmp(&before, &v, sizeof v)) << "unchanged";
      EXPECT_EQ(1, hostA.OutstandingBlocks());
    } else {
      // The Int32 was already given up when the construction failed. An Empty tag keeps a later
      // destruction from treating the unbuilt area as a string or an array.
      EXPECT_EQ(tag::kEmpty, v.tag);
      EXPECT_EQ(0, v.value[0]);
    }
  }
}

TEST_F(VariantTest, StoresOfBuiltValuesTakeThemOverWithoutCopying) {
  OwnedVariant owned;
  hdcorvid::SetInt32(owned.variant, 1);
  // Source and target share the null allocator, so a block can change hands without a copy.
  ByteVector built = MakeBytes({1, 2, 3, 4}, nullptr);
  ByteVector next = MakeBytes({9}, nullptr);
  wstring_t text = MakeWide("longer than the inline buffer", nullptr);
  wstring_t shorter = MakeWide("shorter, still long", nullptr);
  const uint8_t* block = built.data();
  const zel::char16* characters = text.data();
#if !defined(_WIN32)
  // Read after the four sources are built. The same number at the end proves that none of the
  // stores allocated.
  const uint64_t heapAllocations = zel::platform::testing::HeapAllocationCount();
#endif

  hdcorvid::StoreByteArray(owned.variant, built);
  // The same address shows that the block itself moved into the Variant.
  EXPECT_EQ(block, ByteArrayOf(owned.variant).data());
  hdcorvid::StoreByteArray(owned.variant, next);
  EXPECT_EQ((std::vector<uint8_t>{9}), Bytes(ByteArrayOf(owned.variant)));
  EXPECT_TRUE(next.empty());
#if !defined(_WIN32)
  // The three are the array now in the Variant and the buffers of text and shorter.
  EXPECT_EQ(3, HeapBlocksInUse()) << "the first array's block is freed by the second store";
#endif

  hdcorvid::StoreWideString(owned.variant, text);
  EXPECT_EQ(characters, WideStringOf(owned.variant).data());
  // Over a wide string it assigns in place, keeping the target's buffer.
  hdcorvid::StoreWideString(owned.variant, shorter);
  // The 19 characters of shorter fit into the buffer that came with the 29 of text, so the address
  // stays the same.
  EXPECT_EQ(characters, WideStringOf(owned.variant).data());
  EXPECT_EQ("shorter, still long", Narrow(WideStringOf(owned.variant)));
#if !defined(_WIN32)
  EXPECT_EQ(heapAllocations, zel::platform::testing::HeapAllocationCount());
#endif
}

TEST_F(VariantTest, TypedAccessWithAnotherTagFailsACheckAndUsesTheAreaAllTheSame) {
  testsupport::CheckReportScope checks;
  Variant variant{};
  variant.tag = tag::kInt64;
  // Writes the 4 bytes where an Int32 would be, under an Int64 tag.
  PutAt<int32_t>(variant, 8, 1234);
  // The mismatch is reported once, and the value is read from the area anyway.
  EXPECT_EQ(1234, Int32Of(variant));
  EXPECT_EQ(1u, checks.reports());
  // The setter replaces the Int64 tag without a report, so the access that follows finds a
  // matching one.
  hdcorvid::SetInt32(variant, 5);
  EXPECT_EQ(5, Int32Of(variant));
  EXPECT_EQ(1u, checks.reports()) << "a matching tag reports nothing";
}

TEST_F(VariantTest, ByteVectorCopySharesTheAllocatorWithExactCapacity) {
  ByteVector source = MakeBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &hostA);
  // Shrinking keeps the block of 10. The copy takes only the 4 bytes in use, so its capacity is 4.
  source.Resize(4);
  // Counts the allocator's own reference and the one held by source; the copy below adds a third.
  EXPECT_EQ(2, hostA.References());
  {
    ByteVector copy(source);
    EXPECT_EQ(3, hostA.References());
    EXPECT_EQ(&hostA, copy.allocator());
    EXPECT_EQ(4u, copy.capacity());
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4}), Bytes(copy));
    EXPECT_NE(source.data(), copy.data());
  }
  source.Resize(0);
  const uint64_t calls = hostA.AllocateCalls();
  ByteVector emptyCopy(source);
  // An empty copy has no block but still takes the allocator, and with it a reference that its
  // destruction has to return.
  EXPECT_EQ(calls, hostA.AllocateCalls()) << "a length of 0 allocates nothing";
  EXPECT_EQ(nullptr, emptyCopy.data());
  EXPECT_EQ(&hostA, emptyCopy.allocator());
}

// When the new length exceeds the capacity, the new block takes the larger of twice the current
// length and the new length. From 10 to 11 gives 20 and from 10 to 25 gives 25. After shrinking to
// 4, going to 11 gives 11: the length of 4 is doubled, not the capacity of 10.
TEST_F(VariantTest, ResizeGrowsFromTheLengthAndZeroesNewBytes) {
  struct Case {
    uint32_t shrinkFirst;  // resize to this length before the step (10 = no shrink)
    uint32_t newLength;
    uint32_t capacity;
    bool newBlock;
  };
  const Case cases[] = {
      {10, 11, 20, true}, {10, 25, 25, true}, {10, 5, 10, false}, {10, 10, 10, false},
      {4, 8, 10, false},  {4, 11, 11, true},  {3, 7, 10, false},  {0, 12, 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.shrinkFirst << " -> " << c.newLength);
    ByteVector vector = MakeBytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, &hostA);
    vector.Resize(c.shrinkFirst);
    const uint8_t* block = vector.data();
    vector.Resize(c.newLength);
    EXPECT_EQ(c.newLength, vector.size());
    EXPECT_EQ(c.capacity, vector.capacity());
    EXPECT_EQ(c.newBlock, vector.data() != block);
    EXPECT_EQ(1, hostA.OutstandingBlocks());
    for (uint32_t i = 0; i < c.newLength; ++i) {
      // Bytes below the shrunken length survive and the rest must read 0, even where the block is
      // reused. After 10, 4, 8 the old values 5 to 8 are still in the block unless Resize clears
      // them.
      const uint8_t kept = i < c.shrinkFirst ? static_cast<uint8_t>(i + 1) : 0;
      EXPECT_EQ(kept, vector.data()[i]) << "byte " << i;
    }
  }
}

TEST_F(VariantTest, ResizeFromEmptyAllocatesExactlyTheLength) {
  ByteVector vector(nullptr);
  // Going from 0 to 0 must not allocate. The step to 3 then gets exactly 3, since twice a length
  // of 0 is 0.
  vector.Resize(0);
  EXPECT_EQ(nullptr, vector.data());
  vector.Resize(3);
  EXPECT_EQ(3u, vector.capacity());
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 0}), Bytes(vector));
}

TEST_F(VariantTest, AFailedResizeLeavesTheVectorAsItWas) {
  ByteVector vector = MakeBytes({1, 2, 3}, &hostA);
  const uint8_t* block = vector.data();
  try {
    // One more than a 32-bit length can hold. The 64-bit constant matters: cut to 32 bits it would
    // be 0, a valid length.
    vector.Resize(uint64_t{0x100000000});
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& error) {
    EXPECT_STREQ("vector::append", error.what());
  }
  // Going from 3 to 4 exceeds the capacity of 3, so the resize has to ask for a new block and
  // meets the failure.
  hostA.FailAllocation(1);
  try {
    vector.Resize(4);
    ADD_FAILURE() << "no exception";
  } catch (const std::bad_alloc& error) {
    EXPECT_STREQ("bad allocation", error.what());
  }
  EXPECT_EQ(block, vector.data());
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Bytes(vector));
  EXPECT_EQ(3u, vector.capacity());
  // The largest length passes the length check and goes on to the allocator.
  hostA.FailAllocation(1);
  // The armed failure also keeps the test from really requesting almost 4 GiB. A bad_alloc in
  // place of the length_error shows that the length itself was accepted.
  EXPECT_THROW(vector.Resize(UINT32_MAX), std::bad_alloc);
  EXPECT_EQ(block, vector.data());
}

TEST_F(VariantTest, ByteVectorDestructionFreesThroughItsOwnAllocator) {
  {
    ByteVector onA = MakeBytes({1}, &hostA);
    ByteVector onB = MakeBytes({2, 3}, &hostB);
    ByteVector onHeap = MakeBytes({4, 5, 6}, nullptr);
    // Allocators change places together with their blocks, so each block still goes back to where
    // it came from and both reference counts stay at 2.
    onA.swap(onB);
    EXPECT_EQ(&hostB, onA.allocator());
    EXPECT_EQ((std::vector<uint8_t>{2, 3}), Bytes(onA));
    EXPECT_EQ(2, hostA.References());
    EXPECT_EQ(2, hostB.References());
#if !defined(_WIN32)
    EXPECT_EQ(1, HeapBlocksInUse());
#endif
  }
#if !defined(_WIN32)
  EXPECT_EQ(0, HeapBlocksInUse());
#endif
}

#if !defined(_WIN32)
TEST_F(VariantTest, ProcessHeapFailuresLeaveTheDocumentedState) {
  OwnedVariant owned;
  hdcorvid::SetWideString(owned.variant, MakeWide("in a heap buffer", nullptr));
  const ByteVector bytes = MakeBytes({1, 2}, nullptr);
  // Armed after the source is built, so it hits the copy that SetByteArray makes for the Variant.
  zel::platform::testing::FailHeapAllocation(1);
  EXPECT_THROW(hdcorvid::SetByteArray(owned.variant, bytes), std::bad_alloc);
  // The wide string was of another kind and had been destroyed before the copy failed, so Empty is
  // the state that remains.
  EXPECT_EQ(tag::kEmpty, owned.variant.tag);
  EXPECT_EQ(1, HeapBlocksInUse()) << "the old string was freed, only the source is left";
}
#endif

}  // namespace
