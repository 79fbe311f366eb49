/*
 * Exercises zel::basic_string_t with char and 16-bit characters, checking its text and also where
 * that text lives, who owns the buffer and what happens when memory runs out. The typical path is
 * that Make builds a string on one of the fixture's two counting allocators, the test changes it,
 * and Text reads it back while checking the terminator. Tests of failing operations take a State
 * before and compare it with one taken after. Local strings die before TearDown runs, so leftover
 * blocks or references there are leaks.
 */
#include "zel/rtl/string/basic_string.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/testing.h"
#endif

namespace {

// A host allocator for tests: counts references and blocks, poisons freed blocks so that
// a read after free shows in the text, refuses blocks above 1 MiB and can fail the n-th
// allocation from now.
class CountingAllocator final : public zel::IAllocator {
 public:
  // Requests near the 32-bit limits stop here and never reach malloc, so the limit tests get a
  // refusal however much memory the machine has.
  static constexpr uint32_t kLargestBlock = 1u << 20;

  CountingAllocator() = default;
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;
  // Frees what a leaking test left behind. TearDown has already reported the leak through
  // outstanding() by the time the fixture's hosts are destroyed.
  ~CountingAllocator() {
    for (auto& block : blocks_) std::free(block.first);
  }

  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  // Only counts. The allocator is a fixture member or a local, so it must not delete itself at
  // zero.
  uint32_t ZEL_CALL Release() override { return --references_; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId, void** out) override {
    *out = nullptr;
    return zel::result::kInterfaceNotSupported;
  }
  // The size is recorded before either refusal, so lastRequest() also shows refused requests,
  // while allocations() counts only calls that got past both refusals.
  void* ZEL_CALL Allocate(uint32_t size) override {
    lastRequest_ = size;
    // With a countdown of 1 the next request is refused; with 3, two requests pass this check and
    // the third is refused. After firing, the countdown rests at 0, which means off, so later
    // requests are served again.
    if (failCountdown_ != 0 && --failCountdown_ == 0) return nullptr;
    if (size > kLargestBlock) return nullptr;
    void* block = std::malloc(size);
    if (block != nullptr) blocks_[block] = size;
    ++allocations_;
    return block;
  }
  void* ZEL_CALL Reallocate(void*, uint32_t) override {
    // The string has to grow by allocating, copying and freeing; a call to this method fails the
    // test.
    ADD_FAILURE() << "Reallocate is the host's own";
    return nullptr;
  }
  void ZEL_CALL Free(void* block) override {
    // A block that is unknown, null or already freed fails the test and is left alone, because
    // handing it to std::free or poisoning it could corrupt the heap.
    auto found = blocks_.find(block);
    if (found == blocks_.end()) {
      ADD_FAILURE() << "block " << block << " did not come from this allocator";
      return;
    }
    // Must run before std::free, with the size remembered by Allocate. The filler is above 0x7F in
    // either character width, so Text shows stale characters as '?'.
    std::memset(block, 0xA5, found->second);
    std::free(block);
    blocks_.erase(found);
  }

  // Arm this only after the set-up has made its own allocations, or the set-up takes the failure.
  // Zero disarms a failure that has not fired yet.
  void FailAllocation(uint32_t nth) { failCountdown_ = nth; }
  uint32_t references() const { return references_; }
  size_t outstanding() const { return blocks_.size(); }
  uint32_t allocations() const { return allocations_; }
  uint32_t lastRequest() const { return lastRequest_; }
  bool Owns(const void* block) const { return blocks_.count(const_cast<void*>(block)) != 0; }

 private:
  uint32_t references_ = 1;  // the test's own
  uint32_t failCountdown_ = 0;
  uint32_t allocations_ = 0;
  uint32_t lastRequest_ = 0;
  std::map<void*, uint32_t> blocks_;
};

// Grants one oversized request with a small real block (an empty string writes only its
// terminator into a fresh buffer), then records and refuses every later request.
class OversizeAllocator final : public zel::IAllocator {
 public:
  ~OversizeAllocator() { std::free(granted_); }
  uint32_t ZEL_CALL AddRef() override { return ++references_; }
  uint32_t ZEL_CALL Release() override { return --references_; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId, void** out) override {
    *out = nullptr;
    return zel::result::kInterfaceNotSupported;
  }
  void* ZEL_CALL Allocate(uint32_t size) override {
    requests_.push_back(size);
    // Refusal depends on the granted block still being held, so the string under test must keep
    // its first buffer while it asks for a second.
    if (granted_ != nullptr) return nullptr;
    // The string believes it has the full size it asked for, but only 64 bytes exist. It must stay
    // empty while it uses this block.
    granted_ = std::malloc(64);
    return granted_;
  }
  void* ZEL_CALL Reallocate(void*, uint32_t) override { return nullptr; }
  void ZEL_CALL Free(void* block) override {
    EXPECT_EQ(granted_, block);
    std::free(granted_);
    // Cleared so that the destructor does not free the same block twice.
    granted_ = nullptr;
  }

  const std::vector<uint32_t>& requests() const { return requests_; }
  uint32_t references() const { return references_; }

 private:
  uint32_t references_ = 1;
  void* granted_ = nullptr;
  std::vector<uint32_t> requests_;
};

// Lower-case letters, cycling: each position is recognisable after a move.
std::string Pattern(uint32_t length, char first = 'a') {
  // The offset of the first letter is added before the wrap: Pattern(3, 'z') gives "zab", from
  // offsets 25, 26 % 26 = 0 and 27 % 26 = 1.
  std::string text;
  for (uint32_t i = 0; i < length; ++i) text += static_cast<char>('a' + (first - 'a' + i) % 26);
  return text;
}

// Converts one char to one unit without decoding, so the input has to be ASCII; a negative char
// would be sign-extended into a different 16-bit unit.
template <class CharT>
std::basic_string<CharT> Widen(const std::string& ascii) {
  return std::basic_string<CharT>(ascii.begin(), ascii.end());
}

// The string's characters as ASCII ('?' beyond), checking the terminator on the way.
template <class CharT>
std::string Text(const zel::basic_string_t<CharT>& string) {
  // A non-fatal check, so a missing terminator is reported and the text is still returned for the
  // caller's own comparison.
  EXPECT_EQ(CharT(0), string.c_str()[string.size()]) << "terminator";
  std::string text;
  // Runs by size() and not up to the first zero, so embedded zeros from resize stay in the result
  // and can be compared.
  for (uint32_t i = 0; i < string.size(); ++i) {
    // The mask removes the upper half that sign extension gives a negative char. What remains is
    // still 0x80 or more, so it becomes '?'.
    const uint32_t unit = static_cast<uint32_t>(string[i]) & 0xFFFFu;
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// Builds the text with a single append to an empty string. Up to the inline capacity it takes no
// block; from twice the inline capacity upwards the capacity equals the length exactly, which
// several tests rely on to start with a full heap buffer.
template <class CharT>
zel::basic_string_t<CharT> Make(const std::string& ascii, zel::IAllocator* allocator) {
  zel::basic_string_t<CharT> string(allocator);
  const std::basic_string<CharT> wide = Widen<CharT>(ascii);
  string.append(wide.data(), static_cast<uint32_t>(wide.size()));
  return string;
}

// Checks the address itself instead of trusting uses_inline_buffer(). After a swap or an
// assignment this catches a data pointer that still points into another string's inline buffer.
template <class CharT>
bool DataInsideObject(const zel::basic_string_t<CharT>& string) {
  const char* object = reinterpret_cast<const char*>(&string);
  const char* data = reinterpret_cast<const char*>(string.data());
  return data >= object && data < object + sizeof string;
}

// A snapshot of everything an operation that fails must leave alone.
template <class CharT>
struct State {
  // Copies the text but keeps the data and allocator pointers only for comparison; they are not
  // dereferenced and hold no reference.
  explicit State(const zel::basic_string_t<CharT>& string)
      : text(Text(string)),
        data(string.data()),
        capacity(string.capacity()),
        allocator(string.allocator()) {}
  bool operator==(const State& other) const {
    // Comparing the data pointer and capacity as well means that a reallocation which preserved
    // the text still counts as a change.
    return text == other.text && data == other.data && capacity == other.capacity &&
           allocator == other.allocator;
  }
  std::string text;
  const CharT* data;
  uint32_t capacity;
  zel::IAllocator* allocator;
};

// GoogleTest uses this operator to print both sides when an EXPECT_EQ on two State values fails.
template <class CharT>
std::ostream& operator<<(std::ostream& out, const State<CharT>& state) {
  return out << '"' << state.text << "\" capacity " << state.capacity;
}

// Two host allocators; every test ends with no block outstanding and no reference kept,
// on them and on the process heap.
class StringFixture : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    // Taken as a baseline because blocks may already be outstanding before the test; TearDown
    // expects the same number and not zero.
    heapBlocksAtStart_ = zel::platform::testing::OutstandingHeapBlocks();
#endif
  }
  void TearDown() override {
    EXPECT_EQ(0u, hostA.outstanding());
    EXPECT_EQ(0u, hostB.outstanding());
    // One is the count each host starts with, so every string that called AddRef must have called
    // Release by now.
    EXPECT_EQ(1u, hostA.references());
    EXPECT_EQ(1u, hostB.references());
#if !defined(_WIN32)
    EXPECT_EQ(heapBlocksAtStart_, zel::platform::testing::OutstandingHeapBlocks());
#endif
  }

  CountingAllocator hostA;
  CountingAllocator hostB;

 private:
#if !defined(_WIN32)
  int64_t heapBlocksAtStart_ = 0;
#endif
};

// Runs each TYPED_TEST once per character type. The base class depends on the type parameter, so
// test bodies have to reach members through this-> or TestFixture::.
template <class CharT>
class StringTest : public StringFixture {
 protected:
  typedef zel::basic_string_t<CharT> String;
  static constexpr uint32_t kInline = String::kInlineCapacity;
  // Adds the terminator before scaling: capacity 14 with 16-bit characters needs (14 + 1) * 2 = 30
  // bytes.
  static uint32_t BlockBytes(uint32_t capacity) { return (capacity + 1) * sizeof(CharT); }
  static std::basic_string<CharT> W(const std::string& ascii) { return Widen<CharT>(ascii); }
};

typedef ::testing::Types<char, zel::char16> CharacterTypes;
TYPED_TEST_SUITE(StringTest, CharacterTypes);

TEST(StringLayout, InlineCapacityAndLimits) {
  EXPECT_EQ(15u, zel::string_t::kInlineCapacity);
  EXPECT_EQ(7u, zel::wstring_t::kInlineCapacity);
  // Both limits lead to the same largest block, which still fits in 32 bits: 0xfffffffd + 1 bytes
  // for char and (0x7ffffffe + 1) * 2 bytes for 16-bit characters are each 0xfffffffe.
  EXPECT_EQ(0xfffffffdu, zel::string_t::kMaxSize);
  EXPECT_EQ(0x7ffffffeu, zel::wstring_t::kMaxSize);
  EXPECT_EQ(2u, sizeof(zel::char16));
}

TYPED_TEST(StringTest, ConstructsEmptyFromTextAndAsCopy) {
  typedef typename TestFixture::String String;
  const String empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(TestFixture::kInline, empty.capacity());
  EXPECT_EQ(nullptr, empty.allocator());
  EXPECT_TRUE(empty.uses_inline_buffer());
  EXPECT_TRUE(DataInsideObject(empty));
  EXPECT_EQ("", Text(empty));

  const String fromNull(nullptr, &this->hostA);
  EXPECT_EQ("", Text(fromNull));
  EXPECT_EQ(&this->hostA, fromNull.allocator());
  // The test's own reference plus one from fromNull: a string holds its allocator even while it
  // has no block from it.
  EXPECT_EQ(2u, this->hostA.references());

  // Forty characters exceed both inline capacities, 15 and 7, so the original and its copy each
  // need a block.
  const std::basic_string<TypeParam> longText = this->W(Pattern(40));
  const String original(longText.c_str(), &this->hostA);
  EXPECT_EQ(Pattern(40), Text(original));
  EXPECT_TRUE(this->hostA.Owns(original.data()));

  const String copy(original);
  EXPECT_EQ(Pattern(40), Text(copy));
  EXPECT_EQ(&this->hostA, copy.allocator());
  EXPECT_TRUE(this->hostA.Owns(copy.data()));
  EXPECT_NE(original.data(), copy.data());
  // The test's own reference plus fromNull, original and copy. Only the last two allocated, hence
  // the two allocations below.
  EXPECT_EQ(4u, this->hostA.references());
  EXPECT_EQ(2u, this->hostA.allocations());
}

TYPED_TEST(StringTest, AppendsTextRunsAndCopies) {
  typename TestFixture::String string(&this->hostA);
  // The cast selects the pointer overload. A null pointer has to act like an empty text.
  string.append(static_cast<const TypeParam*>(nullptr));
  const TypeParam nothing[] = {0};
  string.append(nothing);
  EXPECT_EQ("", Text(string));
  string.append(this->W("abc").c_str());
  // Takes only "de" from the longer text. The temporary dies at the end of this statement, so the
  // string must have copied the characters.
  string.append(this->W("defgh").c_str(), 2);
  string.append(3, TypeParam('x'));
  string.append(0, TypeParam('y'));
  // Eight characters still fit inline for char but are one too many for the 16-bit string, so the
  // same calls cover both kinds of buffer.
  EXPECT_EQ("abcdexxx", Text(string));
  EXPECT_EQ(8u, string.size());
}

// Growth takes the larger of twice the capacity and what is needed; the inline buffer
// serves up to its capacity without any block.
TYPED_TEST(StringTest, GrowsFromInlineBufferByDoubling) {
  const uint32_t inlineCapacity = TestFixture::kInline;
  struct Case {
    uint32_t size;
    uint32_t extra;
    uint32_t expectedCapacity;
  };
  // For char, with an inline capacity of 15, the expected capacities are 30, 30, 31 and 60. In the
  // third case the 31 characters needed beat the doubled 30; in the fourth, 15 + 45 = 60 beats it
  // too.
  const Case cases[] = {
      {inlineCapacity, 1, 2 * inlineCapacity},
      {0, inlineCapacity + 1, 2 * inlineCapacity},
      {0, 2 * inlineCapacity + 1, 2 * inlineCapacity + 1},
      {inlineCapacity, 3 * inlineCapacity, 4 * inlineCapacity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " extra " << c.extra);
    typename TestFixture::String string(&this->hostA);
    // Fills one character at a time to show that no step up to the full inline capacity allocates.
    for (uint32_t i = 0; i < c.size; ++i) string.append(1, TypeParam('a' + i % 26));
    EXPECT_TRUE(string.uses_inline_buffer());
    EXPECT_EQ(inlineCapacity, string.capacity());
    EXPECT_EQ(0u, this->hostA.outstanding());

    const uint32_t before = this->hostA.allocations();
    // Starts at the letter that follows the existing text, so the joined result equals one
    // unbroken Pattern and a lost or shifted character shows.
    string.append(this->W(Pattern(c.extra, 'a' + c.size % 26)).c_str(), c.extra);
    EXPECT_EQ(c.expectedCapacity, string.capacity());
    // The host lives through all cases, so its running total is compared as a difference.
    EXPECT_EQ(1u, this->hostA.allocations() - before);
    EXPECT_EQ(this->BlockBytes(c.expectedCapacity), this->hostA.lastRequest());
    EXPECT_TRUE(this->hostA.Owns(string.data()));
    EXPECT_EQ(Pattern(c.size + c.extra), Text(string));
  }
}

TEST(StringGrowth, EighthWideCharacterMovesToCapacity14) {
  CountingAllocator host;
  // Seven characters fill the inline buffer exactly, since the terminator has its own place beyond
  // the capacity. The next character is the first to need a block.
  zel::wstring_t string(ZEL_WIDE("abcdefg"), &host);
  EXPECT_EQ(7u, string.capacity());
  EXPECT_EQ(0u, host.allocations());
  string.append(ZEL_WIDE("h"));
  EXPECT_EQ(14u, string.capacity());
  EXPECT_EQ(15u * 2, host.lastRequest());
  EXPECT_EQ("abcdefgh", Text(string));
}

// The appended run is read from the old buffer, which is freed (and poisoned) only after
// the copy.
TYPED_TEST(StringTest, AppendsItsOwnText) {
  const uint32_t inlineCapacity = TestFixture::kInline;
  // For char these are 7, 14, 28 and 30. Doubling 7 gives 14 and stays inline, 14 leaves the
  // inline buffer, and 28 and 30 move from one heap block to another.
  const uint32_t sizes[] = {inlineCapacity / 2, inlineCapacity - 1, 2 * inlineCapacity - 2,
                            2 * inlineCapacity};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(::testing::Message() << "size " << size);
    auto string = Make<TypeParam>(Pattern(size), &this->hostA);
    // When the result fits in place, the first copied character overwrites the terminator of the
    // source, so the length must be measured before copying.
    string.append(string.c_str());
    const std::string doubled = Pattern(size) + Pattern(size);
    EXPECT_EQ(doubled, Text(string));

    // The source now starts inside the buffer. Depending on the size it is appended in place or
    // moved: for char, 56 + 3 fits the capacity of 60, while 60 + 3 does not.
    string.append(string.data() + 1, 3);
    EXPECT_EQ(doubled + doubled.substr(1, 3), Text(string));
  }
}

TYPED_TEST(StringTest, ResizeZeroFillsAndKeepsBufferWhenShortening) {
  auto string = Make<TypeParam>("ab", &this->hostA);
  string.resize(5);
  // The explicit length keeps the three zeros; without it std::string would stop at the first one.
  EXPECT_EQ(std::string("ab\0\0\0", 5), Text(string));
  string.resize(3 * TestFixture::kInline);
  EXPECT_EQ(std::string("ab") + std::string(3 * TestFixture::kInline - 2, '\0'), Text(string));
  const TypeParam* heapData = string.data();
  const uint32_t capacity = string.capacity();
  // Shortening must not return to the inline buffer, even though one character would fit there.
  string.resize(1);
  EXPECT_EQ("a", Text(string));
  EXPECT_EQ(heapData, string.data());
  EXPECT_EQ(capacity, string.capacity());
}

TYPED_TEST(StringTest, ResizeExtraAtKeepsTextAroundTheGap) {
  const uint32_t inlineCapacity = TestFixture::kInline;
  struct Case {
    uint32_t size;
    uint32_t count;
    uint32_t position;
    bool reallocates;
  };
  // The gap of 1 after 6 characters makes 7, which just fits the smaller inline capacity, so
  // neither type reallocates. In the last case the char sizes are 30 + 35 = 65, more than the
  // doubled 60, so the needed size decides the capacity.
  const Case cases[] = {
      {6, 1, 2, false},
      {6, 1, 6, false},
      {6, inlineCapacity, 2, true},
      {6, inlineCapacity, 0, true},
      {2 * inlineCapacity, 1, 3, true},  // from a heap buffer
      {2 * inlineCapacity, 2 * inlineCapacity + 5, 2 * inlineCapacity, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "size " << c.size << " gap " << c.count << " at " << c.position);
    auto string = Make<TypeParam>(Pattern(c.size), &this->hostA);
    const TypeParam* oldData = string.data();
    const uint32_t oldCapacity = string.capacity();
    const size_t blocksBefore = this->hostA.outstanding();

    string.resize_extra_at(c.count, c.position);
    // Fatal on purpose: with a shorter text the substr call past the gap would throw
    // std::out_of_range instead of reporting the mismatch.
    ASSERT_EQ(c.size + c.count, string.size());
    const std::string text = Text(string);
    // Only the text before and after the gap is compared; the characters inside the gap are left
    // unchecked, so callers have to fill them.
    EXPECT_EQ(Pattern(c.size).substr(0, c.position), text.substr(0, c.position));
    EXPECT_EQ(Pattern(c.size).substr(c.position), text.substr(c.position + c.count));
    if (c.reallocates) {
      EXPECT_NE(oldData, string.data());
      EXPECT_EQ(std::max(2 * oldCapacity, c.size + c.count), string.capacity());
      EXPECT_EQ(1u, this->hostA.outstanding()) << "old block freed at once";
    } else {
      EXPECT_EQ(oldData, string.data());
      EXPECT_EQ(oldCapacity, string.capacity());
      EXPECT_EQ(blocksBefore, this->hostA.outstanding());
    }
  }
}

TYPED_TEST(StringTest, AssignAcrossAllocatorsTakesTheSourceAllocator) {
  // One source fits inline and one needs a block from the new allocator. The target starts on a
  // hostA block in both cases, so that block must go back to hostA and not to hostB.
  const uint32_t lengths[] = {3, 3 * TestFixture::kInline};
  for (uint32_t length : lengths) {
    SCOPED_TRACE(::testing::Message() << "source length " << length);
    auto target = Make<TypeParam>(Pattern(2 * TestFixture::kInline, 'k'), &this->hostA);
    const auto source = Make<TypeParam>(Pattern(length), &this->hostB);
    target.assign(source);
    EXPECT_EQ(Pattern(length), Text(target));
    EXPECT_EQ(&this->hostB, target.allocator());
    // Checked while the target is still alive, so the reference was dropped by assign and not by
    // the destructor.
    EXPECT_EQ(1u, this->hostA.references());
    EXPECT_EQ(0u, this->hostA.outstanding());
    if (length <= TestFixture::kInline) {
      EXPECT_TRUE(target.uses_inline_buffer());
      EXPECT_TRUE(DataInsideObject(target));
    } else {
      EXPECT_TRUE(this->hostB.Owns(target.data()));
    }
    EXPECT_EQ(Pattern(length), Text(source));
  }

  // The process heap counts as an allocator of its own.
  auto onHeap = Make<TypeParam>("heap", nullptr);
  // Both texts are short and inline, so this shows that the allocator changes hands even when no
  // block is involved.
  const auto fromHost = Make<TypeParam>("host", &this->hostA);
  onHeap.assign(fromHost);
  EXPECT_EQ(&this->hostA, onHeap.allocator());
  EXPECT_EQ("host", Text(onHeap));
}

TYPED_TEST(StringTest, AssignWithTheSameAllocatorCopiesInPlace) {
  const uint32_t inlineCapacity = TestFixture::kInline;
  struct Case {
    uint32_t targetSize;
    uint32_t targetCapacity;
    uint32_t sourceSize;
    bool keepsBuffer;
  };
  const Case cases[] = {
      {3 * inlineCapacity, 3 * inlineCapacity, 2, true},       // shorter source
      {2, 3 * inlineCapacity, 2 * inlineCapacity, true},       // longer, fits
      {2, 2 * inlineCapacity, 3 * inlineCapacity, false},      // longer, grows
      {inlineCapacity, inlineCapacity, inlineCapacity, true},  // inline, equal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "target " << c.targetSize << "/" << c.targetCapacity
                                      << " source " << c.sourceSize);
    // Filling to targetCapacity fixes the capacity, and the resize below then shortens the text
    // without giving the buffer up. That is how a case gets 2 characters in a buffer for 30.
    auto target = Make<TypeParam>(Pattern(c.targetCapacity, 'q'), &this->hostA);
    target.resize(c.targetSize);
    const TypeParam* oldData = target.data();
    const auto source = Make<TypeParam>(Pattern(c.sourceSize), &this->hostA);
    // Read after the source was built, so that only allocations made by assign are counted.
    const uint32_t allocationsBefore = this->hostA.allocations();

    target.assign(source);
    EXPECT_EQ(Pattern(c.sourceSize), Text(target));
    EXPECT_EQ(&this->hostA, target.allocator());
    EXPECT_EQ(c.keepsBuffer, oldData == target.data());
    EXPECT_EQ(c.keepsBuffer ? 0u : 1u, this->hostA.allocations() - allocationsBefore);
  }

  // Twenty characters live on the heap for both types. Releasing the old text before reading the
  // source would destroy it here.
  auto self = Make<TypeParam>(Pattern(20), &this->hostA);
  const TypeParam* data = self.data();
  self.assign(self);
  EXPECT_EQ(Pattern(20), Text(self));
  EXPECT_EQ(data, self.data());
}

TYPED_TEST(StringTest, AssignsRangesIncludingPartOfItself) {
  auto string = Make<TypeParam>("abcdefgh", &this->hostA);
  const std::basic_string<TypeParam> longer = this->W(Pattern(40, 'z'));
  string.assign(longer.data(), longer.data() + longer.size());
  EXPECT_EQ(Pattern(40, 'z'), Text(string));

  // Source and destination overlap in the same buffer: characters 2 to 6, "bcdef", move to the
  // front. The end pointer is exclusive, which also makes two equal pointers an empty range.
  string.assign(string.data() + 2, string.data() + 7);
  EXPECT_EQ(Pattern(40, 'z').substr(2, 5), Text(string));

  string.assign(longer.data(), longer.data());
  EXPECT_EQ("", Text(string));
}

TYPED_TEST(StringTest, SwapExchangesInlineAndHeapTexts) {
  const uint32_t inlineCapacity = TestFixture::kInline;
  // Covers inline with inline, inline with heap in both directions, and heap with heap. An inline
  // text has to be copied between the objects, while a heap text can change hands by pointer.
  const uint32_t pairs[][2] = {
      {3, inlineCapacity},
      {0, 3 * inlineCapacity},
      {2 * inlineCapacity, 4},
      {2 * inlineCapacity, 3 * inlineCapacity},
  };
  for (const auto& pair : pairs) {
    SCOPED_TRACE(::testing::Message() << "sizes " << pair[0] << " and " << pair[1]);
    auto first = Make<TypeParam>(Pattern(pair[0], 'a'), &this->hostA);
    auto second = Make<TypeParam>(Pattern(pair[1], 'n'), &this->hostB);
    const State<TypeParam> firstBefore(first);
    const State<TypeParam> secondBefore(second);

    first.swap(second);
    EXPECT_EQ(secondBefore.text, Text(first));
    EXPECT_EQ(firstBefore.text, Text(second));
    EXPECT_EQ(&this->hostB, first.allocator());
    EXPECT_EQ(&this->hostA, second.allocator());
    EXPECT_EQ(secondBefore.capacity, first.capacity());
    EXPECT_EQ(firstBefore.capacity, second.capacity());
    const bool firstWasInline = pair[0] <= inlineCapacity;
    const bool secondWasInline = pair[1] <= inlineCapacity;
    // An inline text must end up in the inline buffer of its new owner; an exchanged pointer would
    // still refer to the other object.
    EXPECT_EQ(firstWasInline, DataInsideObject(second));
    EXPECT_EQ(secondWasInline, DataInsideObject(first));
    // Only a heap address can be expected to travel with its text; an inline one belongs to the
    // object it was taken from.
    if (!firstWasInline) {
      EXPECT_EQ(firstBefore.data, second.data());
    }
    if (!secondWasInline) {
      EXPECT_EQ(secondBefore.data, first.data());
    }

    // Each keeps working on its own buffer and allocator afterwards.
    first.append(2 * inlineCapacity, TypeParam('!'));
    // Twice the inline capacity forces a heap buffer whatever the earlier size. The block must
    // then come from the allocator received in the swap, which the Owns checks confirm.
    second.append(2 * inlineCapacity, TypeParam('?'));
    EXPECT_TRUE(this->hostB.Owns(first.data()));
    EXPECT_TRUE(this->hostA.Owns(second.data()));
    EXPECT_EQ(firstBefore.text + std::string(2 * inlineCapacity, '?'), Text(second));
  }
}

TYPED_TEST(StringTest, DeferredFreeReleasesTheOldBufferWhenDone) {
  auto string = Make<TypeParam>(Pattern(2 * TestFixture::kInline), &this->hostA);
  {
    // Declared after the string and in an inner scope, so its destructor runs while the string is
    // alive and the effect can be checked below.
    zel::DeferredFree released;
    const TypeParam* first = string.data();
    // Asks for room beyond the current size: for char 30 + 60 = 90 exceeds the capacity of 30, so
    // the buffer is replaced and the old one is handed to released instead of being freed.
    string.reserve_extra(4 * TestFixture::kInline, &released);
    EXPECT_EQ(first, released.block());
    EXPECT_TRUE(this->hostA.Owns(first));
    EXPECT_EQ(2u, this->hostA.outstanding());

    const TypeParam* second = string.data();
    // One more than the whole capacity forces another replacement whatever the size. The holder
    // keeps one block at a time, so two remain outstanding: the current buffer and the one just
    // replaced.
    string.reserve_extra(string.capacity() + 1, &released);
    EXPECT_EQ(second, released.block()) << "the earlier block is freed first";
    EXPECT_FALSE(this->hostA.Owns(first));
    EXPECT_EQ(2u, this->hostA.outstanding());
  }
  EXPECT_EQ(1u, this->hostA.outstanding());
  EXPECT_EQ(Pattern(2 * TestFixture::kInline), Text(string));

  // Leaving the inline buffer releases no block.
  auto small = Make<TypeParam>("ab", &this->hostA);
  zel::DeferredFree released;
  small.reserve_extra(3 * TestFixture::kInline, &released);
  EXPECT_EQ(nullptr, released.block());
  EXPECT_EQ("ab", Text(small));
}

// At the limit a request throws std::length_error and leaves the string as it was; just
// below it the request reaches the allocator (which refuses it here).
TYPED_TEST(StringTest, LengthLimits) {
  typedef typename TestFixture::String String;
  // The smallest total length that is too long. The limit applies to size plus count, so with 5
  // characters present limit - 5 is refused while limit - 6 is accepted.
  const uint32_t limit = String::kMaxSize + 1;
  // The gap operation has its own bound, the same for both character types: 20 + (gapLimit - 20)
  // throws, and one less goes on to the allocator.
  const uint32_t gapLimit = 0x7fffffffu;
  enum Operation { kReserveExtra, kResizeExtraAt };
  struct Case {
    Operation operation;
    uint32_t size;
    uint32_t count;
    bool lengthError;
  };
  const Case cases[] = {
      {kReserveExtra, 0, limit, true},
      {kReserveExtra, 0, 0xffffffffu, true},
      {kReserveExtra, 0, limit - 1, false},
      {kReserveExtra, 5, limit - 5, true},
      {kReserveExtra, 5, limit - 6, false},
      {kResizeExtraAt, 0, gapLimit, true},
      {kResizeExtraAt, 0, gapLimit - 1, false},
      {kResizeExtraAt, 20, gapLimit - 20, true},
      {kResizeExtraAt, 20, gapLimit - 21, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.operation == kReserveExtra ? "reserve_extra" : "gap")
                                      << " size " << c.size << " count " << std::hex << c.count);
    auto string = Make<TypeParam>(Pattern(c.size), &this->hostA);
    const State<TypeParam> before(string);
    testsupport::CheckReportScope reports;
    std::string message;
    bool outOfMemory = false;
    try {
      if (c.operation == kReserveExtra) {
        string.reserve_extra(c.count);
      } else {
        string.resize_extra_at(c.count, c.size / 2);
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::length_error& error) {
      message = error.what();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    }
    if (c.lengthError) {
      EXPECT_EQ(c.operation == kReserveExtra ? "zel::basic_string_t::reserve_extra()"
                                             : "zel::basic_string_t::resize_extra_at",
                message);
      // Only reserve_extra checks the limit at run time.
      EXPECT_EQ(c.operation == kReserveExtra ? 1u : 0u, reports.reports());
    } else {
      EXPECT_TRUE(outOfMemory);
      EXPECT_EQ(0u, reports.reports());
    }
    // Holds for both kinds of failure, so neither the length check nor the refused allocation may
    // come after a change to the string.
    EXPECT_EQ(before, State<TypeParam>(string));
  }
}

TEST(StringLimits, WideRequestFor0x7fffffffMoreCharacters) {
  zel::wstring_t string;
  testsupport::CheckReportScope reports;
  try {
    // One above the 16-bit maximum of 0x7ffffffe. Without the check the byte count (0x7fffffff +
    // 1) * 2 would wrap to 0 in 32 bits.
    string.reserve_extra(0x7fffffffu);
    ADD_FAILURE() << "no exception";
  } catch (const std::length_error& error) {
    EXPECT_STREQ("zel::basic_string_t::reserve_extra()", error.what());
  }
  EXPECT_EQ(1u, reports.reports());
  EXPECT_EQ(0u, string.size());
  EXPECT_TRUE(string.uses_inline_buffer());
}

// Doubling a capacity above half the limit would wrap the capacity (narrow) or the byte
// count (wide) around 32 bits; it stops at the largest allowed capacity instead.
TYPED_TEST(StringTest, DoublingIsClampedToTheLargestCapacity) {
  typedef typename TestFixture::String String;
  // Lives outside the inner block so that its reference count can be checked after the string is
  // destroyed.
  OversizeAllocator host;
  {
    // Doubling 0x80000000 gives 0 in 32 bits. Doubling 0x40000000 gives 0x80000000 characters,
    // which fits, but two bytes for each of them do not.
    const uint32_t firstCapacity = sizeof(TypeParam) == 1 ? 0x80000000u : 0x40000000u;
    String string(&host);
    string.reserve_extra(firstCapacity);
    ASSERT_EQ(firstCapacity, string.capacity());
    const State<TypeParam> before(string);

    // The string is empty, so the need is just one more than the capacity, far below the doubled
    // value. The size requested is therefore decided by the clamp.
    EXPECT_THROW(string.reserve_extra(firstCapacity + 1), std::bad_alloc);
    ASSERT_EQ(2u, host.requests().size());
    // The byte size of a buffer at kMaxSize, terminator included, for either type; an unclamped
    // doubling would have shown a small wrapped number here.
    EXPECT_EQ(0xfffffffeu, host.requests()[1]);
    EXPECT_EQ(before, State<TypeParam>(string));
  }
  EXPECT_EQ(1u, host.references());
}

// Every growing operation that runs out of memory leaves the string exactly as it was.
TYPED_TEST(StringTest, OutOfMemoryLeavesTheStringUnchanged) {
  typedef typename TestFixture::String String;
  // Larger than the biggest starting capacity, twice the inline one, so the operations that use it
  // cannot succeed in place and must reach the failing allocator.
  const uint32_t big = 5 * TestFixture::kInline;
  const std::basic_string<TypeParam> longText = this->W(Pattern(big));
  const String otherHost = Make<TypeParam>(Pattern(big), &this->hostB);
  struct Case {
    const char* name;
    CountingAllocator* failing;
    std::function<void(String&)> operation;
  };
  // The last case fails hostB because assign takes over the source's allocator. The new buffer has
  // to be obtained there before the old block and the hostA reference are given up.
  const Case cases[] = {
      {"append text", &this->hostA, [&](String& s) { s.append(longText.c_str()); }},
      {"append run", &this->hostA, [&](String& s) { s.append(longText.data(), big); }},
      {"append itself", &this->hostA, [](String& s) { s.append(s.c_str()); }},
      {"append copies", &this->hostA, [&](String& s) { s.append(big, TypeParam('x')); }},
      {"resize", &this->hostA, [&](String& s) { s.resize(big); }},
      {"reserve_extra", &this->hostA, [&](String& s) { s.reserve_extra(big); }},
      {"resize_extra_at", &this->hostA, [&](String& s) { s.resize_extra_at(big, 1); }},
      {"assign range", &this->hostA,
       [&](String& s) { s.assign(longText.data(), longText.data() + big); }},
      {"assign other allocator", &this->hostB, [&](String& s) { s.assign(otherHost); }},
  };
  // The first size fills the inline buffer exactly and the second fills a heap buffer exactly, so
  // even appending the string to itself has to grow.
  const uint32_t sizes[] = {TestFixture::kInline, 2 * TestFixture::kInline};
  for (uint32_t size : sizes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", size " << size);
      String string = Make<TypeParam>(Pattern(size), &this->hostA);
      const State<TypeParam> before(string);
      const size_t hostABlocks = this->hostA.outstanding();
      const size_t hostBBlocks = this->hostB.outstanding();
      // Armed only after the string and its snapshot exist, so that the operation under test makes
      // the request that fails.
      c.failing->FailAllocation(1);
      try {
        c.operation(string);
        ADD_FAILURE() << "no exception";
      } catch (const std::bad_alloc& error) {
        EXPECT_STREQ("bad allocation", error.what());
      }
      // Disarms the failure in case the operation never allocated; otherwise it would hit the
      // set-up of the next case.
      c.failing->FailAllocation(0);
      EXPECT_EQ(before, State<TypeParam>(string));
      EXPECT_EQ(hostABlocks, this->hostA.outstanding());
      EXPECT_EQ(hostBBlocks, this->hostB.outstanding());
    }
  }

  // A copy that cannot get its buffer keeps no reference to the allocator.
  const String source = Make<TypeParam>(Pattern(big), &this->hostA);
  this->hostA.FailAllocation(1);
  // The constructor throws, so no destructor runs for the copy and the constructor itself has to
  // give back any reference it took.
  EXPECT_THROW(String copy(source), std::bad_alloc);
  this->hostA.FailAllocation(0);
  // The test's own and the one held by source; the strings from the loop are already gone.
  EXPECT_EQ(2u, this->hostA.references());
}

class ProcessHeapStringTest : public StringFixture {};

TEST_F(ProcessHeapStringTest, NullAllocatorUsesTheProcessHeap) {
#if !defined(_WIN32)
  const int64_t blocksAtStart = zel::platform::testing::OutstandingHeapBlocks();
#endif
  {
    // Ten characters exceed the inline capacity of 7, so the constructor needs exactly one block.
    zel::wstring_t string(ZEL_WIDE("0123456789"));
    EXPECT_EQ(nullptr, string.allocator());
    EXPECT_FALSE(string.uses_inline_buffer());
#if defined(_WIN32)
    // HeapValidate returns nonzero only for a block that belongs to the given heap, which shows
    // where the buffer came from.
    EXPECT_NE(0, HeapValidate(GetProcessHeap(), 0, string.data()));
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, string.data()), (string.capacity() + 1) * 2u);
#else
    EXPECT_EQ(blocksAtStart + 1, zel::platform::testing::OutstandingHeapBlocks());
    // 10 + 40 characters exceed the capacity of 14, so the buffer is replaced. An unchanged block
    // count then means that the old one was freed.
    string.append(40, u'x');  // the old block goes back at once
    EXPECT_EQ(blocksAtStart + 1, zel::platform::testing::OutstandingHeapBlocks());
#endif
  }
  EXPECT_EQ(0u, hostA.allocations());
#if !defined(_WIN32)
  EXPECT_EQ(blocksAtStart, zel::platform::testing::OutstandingHeapBlocks());
#endif
}

#if !defined(_WIN32)
TEST_F(ProcessHeapStringTest, OutOfProcessHeapLeavesTheStringUnchanged) {
  zel::wstring_t string(ZEL_WIDE("0123456789"));
  const State<zel::char16> before(string);
  zel::platform::testing::FailHeapAllocation(1);
  // The total of 30 characters exceeds the capacity of 14, so the append cannot avoid the armed
  // failure.
  EXPECT_THROW(string.append(20, u'x'), std::bad_alloc);
  zel::platform::testing::FailHeapAllocation(0);
  EXPECT_EQ(before, State<zel::char16>(string));

  // Armed a second time for the copy constructor, whose ten characters do not fit inline either.
  // TearDown then confirms that the failed copy left no block behind.
  zel::platform::testing::FailHeapAllocation(1);
  EXPECT_THROW(zel::wstring_t copy(string), std::bad_alloc);
  zel::platform::testing::FailHeapAllocation(0);
}
#endif

}  // namespace
