// The recorder loaded as a host loads it, in the module's place, against the simulated host and
// Corvid: what its recordings hold, how each of its options and failures behaves (one trace
// line, recording stopped, every result as without it), and its option parsers.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hdcorvid/variant_helpers.h"
#include "recorder/options.h"
#include "recorder/recording_file.h"
#include "scenario/scenario.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/structures.h"
#include "sim/subscriber.h"
#include "tests/support/arguments.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left undefined on Windows, which has neither dladdr nor backtrace, and under the address and
// thread sanitizers, which bring their own operator new. The failing-allocation test further down
// is compiled only when it is defined.
#define RECORDER_ALLOCATIONS_CAN_FAIL 1
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <new>

// The global operator new, which the recorder's library uses too: while armed, the N-th
// allocation made with recorder code among its callers fails.
namespace recorder_heap {

// Load address of the library whose allocations are counted. While it is null, FromRecorder
// answers false without walking the stack.
std::atomic<const void*> recorderBase{nullptr};
// Each counted allocation takes one off, and the one that takes it from 1 to 0 fails: a countdown
// of 3 lets two through, fails the third and leaves later ones alone.
std::atomic<uint64_t> countdown{0};  // 0: nothing fails
std::atomic<uint64_t> made{0};       // the recorder's allocations while armed
// Set while this thread walks its stack, so that an operator new reached from inside the walk does
// not start another one and recurse.
thread_local bool inside = false;

// Two addresses lie in the same loaded library when their bases are equal; null means that dladdr
// found no library there.
const void* Base(void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

bool InStandardLibrary(void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
         strstr(info.dli_fname, "libstdc++") != nullptr;
}

// Whether the recorder made this allocation, itself or through the standard library: below
// this function, Fails and the operator new, the first caller outside the standard library is
// the recorder.
__attribute__((noinline)) bool FromRecorder() {
  const void* base = recorderBase.load();
  if (base == nullptr || inside) return false;
  inside = true;
  // Eight frames leave room for five callers, since the first three are fixed. If those five all
  // lie in the standard library, the allocation does not count as the recorder's.
  void* frames[8];
  const int count = backtrace(frames, 8);
  // Frame 0 is this function, 1 is Fails and 2 is the operator new. The noinline attributes keep
  // it so; with one of them inlined, the search would start a frame too far out and could miss the
  // recorder.
  int caller = 3;
  while (caller < count && InStandardLibrary(frames[caller])) ++caller;
  const bool found = caller < count && Base(frames[caller]) == base;
  inside = false;
  return found;
}

// True when this allocation is to fail.
__attribute__((noinline)) bool Fails() {
  // The countdown is tested first, so an unarmed heap does not pay for a stack walk.
  if (countdown.load() == 0 || !FromRecorder()) return false;
  made.fetch_add(1);
  uint64_t left = countdown.load();
  // A failed exchange reloads left, so threads that allocate at once each take a different number
  // and just one of them sees 1. If the others reach 0 first, left is 0 and this allocation
  // succeeds.
  while (left != 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace recorder_heap

// These are the matching allocation functions: free() takes what malloc() gave.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
__attribute__((noinline)) void* operator new(size_t size) {
  if (recorder_heap::Fails()) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for a failure here, so an empty request asks for
  // one byte.
  if (void* block = malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](size_t size) {
  if (recorder_heap::Fails()) throw std::bad_alloc();
  if (void* block = malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept {
  // Callers of the nothrow forms test for null. An exception here would end the process, because
  // the function is noexcept.
  if (recorder_heap::Fails()) return nullptr;
  return malloc(size == 0 ? 1 : size);
}
__attribute__((noinline)) void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (recorder_heap::Fails()) return nullptr;
  return malloc(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept {
  free(block);
}
void operator delete[](void* block) noexcept {
  free(block);
}
void operator delete(void* block, size_t) noexcept {
  free(block);
}
void operator delete[](void* block, size_t) noexcept {
  free(block);
}
#pragma GCC diagnostic pop
#endif

namespace {

using hdcorvid_recorder::Redaction;
namespace result = zel::result;

constexpr uint32_t kSerialized = corvid::kSerializedDataSize;
constexpr uint32_t kOrderType = 0x100;
constexpr uint32_t kPointer = sizeof(void*);
// Order: count int32, name text, payload bytes, after the table pointer and type id.
constexpr uint32_t kCount = sim::kStructureHeaderSize;
// The count fills only four bytes, but the name starts a whole pointer later to stay aligned. Text
// and byte fields take two pointer-sized slots, an address and then a length: with 8-byte pointers
// the name lies at kCount + 8, the payload at kCount + 24 and the end at kCount + 40.
constexpr uint32_t kName = kCount + kPointer;
constexpr uint32_t kPayload = kName + 2 * kPointer;
constexpr uint32_t kOrderSize = kPayload + 2 * kPointer;

// A null value removes the variable on either platform, which differs from setting it to an empty
// text.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
  SetEnvironmentVariableA(name, value);
#else
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
#endif
}

// SetUp and TearDown clear these, so neither the surrounding environment nor an earlier test can
// switch on an option.
const char* const kVariables[] = {"HDCORVID_RECORD", "HDCORVID_RECORD_CLASSES",
                                  "HDCORVID_RECORD_LIMIT", "HDCORVID_RECORD_REDACT"};

// Binary mode keeps line ends as they were written, so the tests compare exact bytes. A file that
// cannot be opened reads as an empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  return std::ifstream(path).good();
}

// A page that cannot be read, for a message's pointer to point into.
class UnreadablePage {
 public:
  // The range is reserved without any access right: the address is taken, so nothing else can be
  // mapped there, yet a read from it faults.
  UnreadablePage() {
#if defined(_WIN32)
    page_ = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
#else
    page_ = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#endif
  }
  ~UnreadablePage() {
#if defined(_WIN32)
    // MEM_RELEASE requires a size of 0 and gives back the whole reservation.
    VirtualFree(page_, 0, MEM_RELEASE);
#else
    munmap(page_, 4096);
#endif
  }
  // A copy would release the same page a second time.
  UnreadablePage(const UnreadablePage&) = delete;
  UnreadablePage& operator=(const UnreadablePage&) = delete;
  const void* address() const {
    return page_;
  }

 private:
  void* page_;
};

// The recorder in the module's place, a plug-in made through it with the options set, and a
// subscriber to classes 1 and 2 that reads the property 0x30000001 and sets the result to 9.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first argument is the path of the recorder library. A fatal failure here makes
    // GoogleTest skip the test body, which could not load anything.
    ASSERT_FALSE(testsupport::Arguments().empty()) << "usage: recorder_tests RECORDER";
    for (const char* name : kVariables) SetVariable(name, nullptr);
    // The test's name in the prefix keeps the files of different tests apart, even when they run
    // at the same time in one folder.
    prefix_ = std::string("recorder-test-") +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The recorder does not overwrite an existing file, so a leftover from an earlier run would
    // send the recording to a numbered name that the test does not read.
    for (const std::string& path : {Path(), Path(".1"), Path(".2")}) remove(path.c_str());
    // Code 4 is a 32-bit integer, 56 a text, and 2 with the flag 0x20 a byte sequence. The offsets
    // must stay those at which DeliverOrder writes.
    order_.emplace(std::vector<sim::FieldDefinition>{
        {4, "count", kCount}, {56, "name", kName}, {2, "payload", kPayload, 0x20}});
    host_.corvid.SetStructureDescriptor(kOrderType, order_->descriptor());
  }

  void TearDown() override {
    // Null when the test has released the plug-in itself or never got one. Unsubscribing comes
    // first to undo the subscription of CreatePlugin, and the count of 0 shows that nobody else
    // still holds a reference.
    if (plugin_ != nullptr) {
      EXPECT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
      EXPECT_EQ(plugin_->Release(), 0u);
    }
    for (const char* name : kVariables) SetVariable(name, nullptr);
    std::string why;
    // Checked last, because a plug-in that is still alive would hold on to what the host counts.
    EXPECT_TRUE(host_.Balanced(&why)) << why;
  }

  // The recording's path, or a numbered name beside it (".1").
  std::string Path(const std::string& number = "") const { return prefix_ + number + ".txt"; }

  // Set the environment variables before calling this. A second call in the same test reuses the
  // loaded library and makes a new plug-in, as the redaction and failing-allocation tests do.
  void CreatePlugin() {
    if (!module_) module_ = std::make_unique<sim::ModuleLibrary>(testsupport::Arguments()[0]);
    ASSERT_TRUE(module_->loaded()) << module_->error();
    zel::IObject* factory = nullptr;
    ASSERT_EQ(module_->getObjectFactory()(&host_.services, hdcorvid::kPluginClassId, &factory),
              result::kNoError);
    void* out = nullptr;
    // EXPECT and not ASSERT: a failed creation must still reach the factory's Release below. The
    // null test of plugin_ then ends the function, since out began as null.
    EXPECT_EQ(static_cast<zel::IObjectFactory*>(factory)->CreateInstance(
                  &host_.services, hdcorvid::iid::kMessageSubscription, &out),
              result::kNoError);
    factory->Release();
    plugin_ = static_cast<hdcorvid::IMessageSubscription*>(out);
    ASSERT_NE(plugin_, nullptr);
    // Pairs of class and id. The tests deliver only these three, since the result 9 comes from the
    // subscriber and another pair would not reach it.
    const hdcorvid::MessageKey keys[] = {{1, 1}, {1, 2}, {2, 1}};
    ASSERT_EQ(plugin_->Subscribe(&subscriber_, 3, keys), result::kNoError);
  }

  // An Order with count, name and payload, delivered as (messageClass, id) with a message
  // object that has the property 0x30000001; the result Corvid received.
  int32_t DeliverOrder(uint32_t messageClass, uint32_t id, const std::u16string& name,
                       std::vector<uint8_t> payload, const void* namePointer = nullptr) {
    // The structure holds bare addresses into name and payload, so both must live until Deliver
    // returns. With namePointer set, only the address is replaced and the length still comes from
    // name: u"four" with an unreadable page claims 4 units there.
    sim::SerializedStructure order(kOrderType, kOrderSize);
    order.Put<int32_t>(kCount, 1234);
    order.Put<const void*>(kName, namePointer != nullptr ? namePointer : name.c_str());
    order.Put<uint32_t>(kName + kPointer, static_cast<uint32_t>(name.size()));
    order.Put<const void*>(kPayload, payload.data());
    order.Put<uint32_t>(kPayload + kPointer, static_cast<uint32_t>(payload.size()));
    // The message object carries the bytes that ReadProperty asks for; reading them is what should
    // make the property show up in the recording.
    corvid::CorvidObject* object = host_.corvid.MakeMessageObject("letter");
    host_.corvid.SetBytesProperty(host_.corvid.Name(object), 0x30000001, {0xde, 0xad, 0xbe, 0xef});
    return host_.corvid.Deliver(messageClass, id, object, order.data(), kSerialized);
  }

  std::vector<std::string> TraceTexts() const {
    std::vector<std::string> texts;
    for (const sim::TraceLine& line : host_.tracer.Lines()) texts.push_back(line.text);
    return texts;
  }

  // The recorder's trace lines, each of which must hold what.
  void ExpectOneTraceLine(const std::string& what) const {
    std::vector<std::string> recorder;
    for (const std::string& text : TraceTexts()) {
      // rfind with position 0 can match only at the start, so this picks the lines with the
      // recorder's prefix and ignores those of others.
      if (text.rfind("hdcorvid-recorder: ", 0) == 0) recorder.push_back(text);
    }
    ASSERT_EQ(recorder.size(), 1u) << ::testing::PrintToString(recorder);
    EXPECT_NE(recorder[0].find(what), std::string::npos) << recorder[0];
  }

  // Runs for each delivery. The early return leaves the result unset, so a missing properties
  // object shows up as a delivery that does not give 9.
  static void ReadProperty(const hdcorvid::MessageKey&, hdcorvid::IPropertyContainer* view) {
    void* properties = nullptr;
    if (view->GetNamedObject(hdcorvid::kContextPropertiesName, &properties) != 0) return;
    zel::Variant value{};
    static_cast<hdcorvid::IPropertyContainer*>(properties)->GetValueById(0x30000001, &value);
    // The Variant received may own a block of host memory; without this the balance check in
    // TearDown would report it.
    hdcorvid::variants::Destroy(&value);
    zel::Variant nine{};
    hdcorvid::variants::SetInt32(&nine, 9);
    view->SetValue(hdcorvid::kProcessingResultName, &nine);
  }

  // Members are destroyed from the last to the first, so module_ goes before order_, whose
  // descriptor the host was given, and host_ goes last.
  sim::Host host_;
  std::string prefix_;
  std::optional<sim::StructureType> order_;
  std::unique_ptr<sim::ModuleLibrary> module_;
  sim::RecordingSubscriber subscriber_{&ReadProperty};
  // Holds the one reference that CreateInstance gave. Whoever releases it must set it to null, or
  // TearDown releases it again.
  hdcorvid::IMessageSubscription* plugin_ = nullptr;
};

TEST_F(RecorderTest, RecordsWhatTheModuleReadAndTheResultAndReadsBack) {
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"caf\u00e9", {9, 8, 7}), 9);
  const std::string text = ReadFile(Path());
  EXPECT_EQ(text.rfind("recording 1\n", 0), 0u) << text;
  for (const char* line :
       {"struct type_100 0x100\n", "message 0x1 0x1 type_100\n", "  set \"count\" 1234\n",
        "  set \"name\" \"caf\\u00e9\"\n", "  set \"payload\" 09 08 07\n", "  object message\n",
        "  property 0x30000001 de ad be ef\n", "  expect 0x00000009\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // The recording must be valid input for the scenario parser, not just hold the right lines.
  const scenarios::Scenario read = scenarios::ParseScenario(text);
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(read.messages[0].expectedResult, 9);
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(RecorderTest, WithoutTheVariableNothingIsWritten) {
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"x", {1}), 9);
  EXPECT_FALSE(Exists(Path()));
  EXPECT_TRUE(TraceTexts().empty());
}

TEST_F(RecorderTest, AnExistingFileIsKeptAndANumberedNameUsed) {
  // Both the path and its first numbered name are taken, so the recorder has to go on to number 2
  // and leave the content of both files as it was.
  std::ofstream(Path(), std::ios::binary) << "mine\n";
  std::ofstream(Path(".1"), std::ios::binary) << "mine too\n";
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"x", {1}), 9);
  EXPECT_EQ(ReadFile(Path()), "mine\n");
  EXPECT_EQ(ReadFile(Path(".1")), "mine too\n");
  EXPECT_NE(ReadFile(Path(".2")).find("message 0x1 0x1"), std::string::npos);
  ExpectOneTraceLine(Path() + " exists; recording to " + Path(".2"));
}

TEST_F(RecorderTest, AFileThatCannotBeCreatedIsOneTraceLineAndNoRecording) {
  // The folder does not exist, so creating the file fails. The delivery must still reach the
  // subscriber and give its result.
  const std::string path = "no-such-folder-of-the-recorder-test/recording.txt";
  SetVariable("HDCORVID_RECORD", path.c_str());
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"x", {1}), 9);
  EXPECT_EQ(subscriber_.ReceivedCount(), 1u);
  ExpectOneTraceLine("cannot create " + path);
}

TEST_F(RecorderTest, OnlyTheClassesListedAreRecorded) {
  SetVariable("HDCORVID_RECORD", Path().c_str());
  // One class in hexadecimal and one in decimal. The class 1 delivery still gives 9 but leaves
  // nothing in the file, so the one message read back is that of class 2.
  SetVariable("HDCORVID_RECORD_CLASSES", "0x2,7");
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"x", {1}), 9);
  EXPECT_EQ(DeliverOrder(2, 1, u"x", {1}), 9);
  const scenarios::Scenario read = scenarios::ParseScenario(ReadFile(Path()));
  ASSERT_EQ(read.messages.size(), 1u);
  EXPECT_EQ(read.messages[0].messageClass, 2u);
}

TEST_F(RecorderTest, TheLimitStopsRecordingWithWholeDeliveries) {
  SetVariable("HDCORVID_RECORD", Path().c_str());
  SetVariable("HDCORVID_RECORD_LIMIT", "700");
  CreatePlugin();
  // Five deliveries of each id are more than 700 bytes can hold. The file must stay within the
  // limit and still parse, so the delivery that does not fit has to be left out whole.
  for (uint32_t id = 1; id <= 2; ++id) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(DeliverOrder(1, id, u"abc", {1, 2}), 9);
  }
  const std::string text = ReadFile(Path());
  EXPECT_LE(text.size(), 700u);
  const scenarios::Scenario read = scenarios::ParseScenario(text);
  EXPECT_GE(read.messages.size(), 1u);
  EXPECT_LT(read.messages.size(), 10u);
  ExpectOneTraceLine("reached its limit of 700 bytes; recording stopped");
  // The limit ends only the recording: the deliveries after it still reach the subscriber.
  EXPECT_EQ(subscriber_.ReceivedCount(), 10u);
}

TEST_F(RecorderTest, RedactionLeavesNoByteOfTextsAndByteArrays) {
  struct Case {
    const char* value;
    bool numbersKept;
  };
  // The value 1 hides texts and byte arrays but keeps the number 1234; all hides the number too.
  for (const Case& c : {Case{"1", true}, Case{"all", false}}) {
    SCOPED_TRACE(c.value);
    // Without this the second round would find the first round's file and record under a numbered
    // name.
    remove(Path().c_str());
    SetVariable("HDCORVID_RECORD", Path().c_str());
    SetVariable("HDCORVID_RECORD_REDACT", c.value);
    CreatePlugin();
    EXPECT_EQ(DeliverOrder(1, 1, u"secret", {0x5a, 0x6b, 0x7c}), 9);
    const std::string text = ReadFile(Path());
    // The property's bytes are searched for in pairs, and the payload's one by one, so a partly
    // redacted array is noticed too.
    for (const char* secret : {"secret", "5a", "6b", "7c", "de ad", "ad be", "be ef"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    }
    // Redaction keeps lengths: six letters become six x, three payload bytes and four property
    // bytes become as many zeros.
    EXPECT_NE(text.find("  set \"name\" \"xxxxxx\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  set \"payload\" 00 00 00\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  property 0x30000001 00 00 00 00\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("  set \"count\" 1234\n") != std::string::npos, c.numbersKept) << text;
    scenarios::ParseScenario(text);
    // The next round needs a new plug-in made under the other redaction value, so this one ends
    // here and not in TearDown.
    EXPECT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
  }
}

TEST_F(RecorderTest, AnUnreadablePointerIsAComment) {
  UnreadablePage page;
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();
  EXPECT_EQ(DeliverOrder(1, 1, u"four", {1, 2}, page.address()), 9);
  const std::string text = ReadFile(Path());
  // The field that cannot be read becomes a comment line, which the parser skips, and the payload
  // after it is still recorded. It does not count as a failure, so recording goes on without a
  // trace line.
  EXPECT_NE(text.find("  # name: the 4 units it points to cannot be read\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  set \"payload\" 01 02\n"), std::string::npos) << text;
  scenarios::ParseScenario(text);
  EXPECT_TRUE(TraceTexts().empty());
}

// Descriptors the language cannot say as they are: a dotted, a repeated and a non-ASCII name
// become field#N, a type nested in itself and a field inside the header are left out with a
// comment; the file still reads back, with every value it could address.
TEST_F(RecorderTest, FieldsTheLanguageCannotAddressAreRenamedOrLeftOut) {
  constexpr uint32_t kOdd = 0x200;
  // The number in field#N is the field's index from 0. The first count keeps its name and the
  // second, at index 2, becomes field#2. Offset 4 of the last field lies inside the header.
  sim::StructureType odd({{4, "a.b", kCount},
                          {4, "count", kCount + 4},
                          {4, "count", kCount + 8},
                          {4, "caf\xe9", kCount + 12},
                          {kOdd, "self", kCount + 16},
                          {4, "inside", 4}});
  host_.corvid.SetStructureDescriptor(kOdd, odd.descriptor());
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();
  sim::SerializedStructure data(kOdd, kCount + 64);
  // Puts 1 to 4 into the four integers, so each expected line shows which field its value was read
  // from.
  for (uint32_t i = 0; i < 4; ++i) data.Put<int32_t>(kCount + 4 * i, static_cast<int32_t>(i + 1));
  data.Put<int32_t>(kCount + 16 + kCount, 5);  // where self's own "a.b" would lie
  EXPECT_EQ(host_.corvid.Deliver(1, 1, nullptr, data.data(), kSerialized), 9);
  const std::string text = ReadFile(Path());
  for (const char* line : {"  set \"field#0\" 1\n", "  set \"count\" 2\n", "  set \"field#2\" 3\n",
                           "  set \"field#3\" 4\n", "  # self: type 0x200 is not recorded\n",
                           "  # inside at 0x4: outside what can be recorded\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  const scenarios::Scenario read = scenarios::ParseScenario(text);
  ASSERT_EQ(read.messages.size(), 1u);
  // Four integers; self and inside appear as comments only and add no value.
  EXPECT_EQ(read.messages[0].values.size(), 4u);
}

// Deliveries from several threads at once: each written whole, none lost.
TEST_F(RecorderTest, ConcurrentDeliveriesAreEachWrittenWhole) {
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();
  constexpr int kThreads = 6, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      // The threads share one plug-in and one file. 6 threads with 40 deliveries each must give
      // 240 messages, each with its count, name and payload; lines mixed between threads would
      // break the parse or these counts.
      for (int i = 0; i < kEach; ++i) DeliverOrder(1, 2, u"thread's text", {1, 2, 3, 4});
    });
  }
  // The file is read only after the last thread has finished.
  for (std::thread& thread : threads) thread.join();
  const scenarios::Scenario read = scenarios::ParseScenario(ReadFile(Path()));
  EXPECT_EQ(read.messages.size(), static_cast<size_t>(kThreads * kEach));
  for (const scenarios::MessageDef& message : read.messages) {
    EXPECT_EQ(message.values.size(), 3u);
    EXPECT_EQ(message.expectedResult, 9);
  }
}

#if !defined(_WIN32)
// A small tmpfs of its own, mounted for the test (root only) and unmounted at its end.
class SmallDisk {
 public:
  explicit SmallDisk(std::string folder) : folder_(std::move(folder)) {
    mkdir(folder_.c_str(), 0700);
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=16k") == 0;
    // Kept at once, because a later call may change errno.
    if (!mounted_) why_ = strerror(errno);
  }
  ~SmallDisk() {
    // MNT_DETACH unmounts even while a file there is open. It has to, since the disk is a local of
    // the test and goes before TearDown releases the plug-in. The folder can be removed only once
    // nothing is mounted on it.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    rmdir(folder_.c_str());
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(RecorderTest, AFullDiskStopsRecordingWithWholeDeliveries) {
  SmallDisk disk(prefix_ + "-disk");
  if (!disk.mounted()) {
    GTEST_SKIP() << "no tmpfs can be mounted here (" << disk.why() << "): a full disk is not tried";
  }
  const std::string path = prefix_ + "-disk/recording.txt";
  SetVariable("HDCORVID_RECORD", path.c_str());
  CreatePlugin();
  // 100 names of 300 letters make at least 30000 bytes, well over the 16384 of the disk, so
  // writing must fail partway.
  const std::u16string text(300, u'a');
  constexpr int kDeliveries = 100;
  for (int i = 0; i < kDeliveries; ++i) EXPECT_EQ(DeliverOrder(1, 1, text, {1, 2, 3}), 9);
  EXPECT_EQ(subscriber_.ReceivedCount(), static_cast<size_t>(kDeliveries));
  ExpectOneTraceLine("cannot write " + path);
  const scenarios::Scenario read = scenarios::ParseScenario(ReadFile(path));
  // At least one delivery fits and at least one does not; what was written before the failure must
  // still parse as whole messages.
  EXPECT_GE(read.messages.size(), 1u);
  EXPECT_LT(read.messages.size(), static_cast<size_t>(kDeliveries));
}
#endif

#if defined(RECORDER_ALLOCATIONS_CAN_FAIL)
// Each of the recorder's own allocations in turn fails, from the plug-in's creation through
// three deliveries: every result is as without the recorder, the host ends balanced, and
// recording stops with at most one trace line of the recorder's.
TEST_F(RecorderTest, EachFailingAllocationOfTheRecorderLeavesTheHostAlone) {
  SetVariable("HDCORVID_RECORD", Path().c_str());
  CreatePlugin();  // loads the recorder and the module before any allocation fails
  // This first plug-in only warms things up. It receives no delivery, which the count at the end
  // relies on.
  ASSERT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
  ASSERT_EQ(plugin_->Release(), 0u);
  plugin_ = nullptr;
  Dl_info info{};
  // ModuleLibrary loaded the recorder, so the address of its factory function leads to the
  // recorder's base. From here on its allocations are recognised.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(module_->getObjectFactory()), &info), 0);
  recorder_heap::recorderBase = info.dli_fbase;
  uint64_t failAt = 1;
  // Round n fails the n-th allocation, and the first round that makes fewer than n ends the loop.
  // The bound of 10000 only stops a run without end.
  for (; failAt < 10000; ++failAt) {
    SCOPED_TRACE("the recorder's allocation " + std::to_string(failAt) + " fails");
    remove(Path().c_str());
    // The tracer keeps the lines of earlier rounds, so only those from this index on belong to
    // this one.
    const size_t linesBefore = TraceTexts().size();
    recorder_heap::made = 0;
    // Armed just before the plug-in is created, so failures during its creation are covered as
    // well as those in the deliveries.
    recorder_heap::countdown = failAt;
    CreatePlugin();
    for (uint32_t id : {1u, 2u, 1u}) EXPECT_EQ(DeliverOrder(1, id, u"name", {1, 2, 3}), 9);
    ASSERT_EQ(plugin_->Unsubscribe(&subscriber_), result::kNoError);
    EXPECT_EQ(plugin_->Release(), 0u);
    plugin_ = nullptr;
    // Disarms the heap before the checks below allocate. A value of 0 means that the chosen
    // allocation was reached and failed; anything left over means that this round ran with no
    // failure.
    const bool reached = recorder_heap::countdown.exchange(0) == 0;
    const std::vector<std::string> lines = TraceTexts();
    size_t recorderLines = 0;
    for (size_t i = linesBefore; i < lines.size(); ++i) {
      recorderLines += lines[i].rfind("hdcorvid-recorder: ", 0) == 0 ? 1 : 0;
    }
    EXPECT_LE(recorderLines, 1u) << ::testing::PrintToString(lines);
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    if (!reached) break;
  }
  recorder_heap::recorderBase = nullptr;
  EXPECT_GT(failAt, 10u) << "the recorder made few allocations: the failures did not reach it";
  EXPECT_LT(failAt, 10000u);
  // Each round delivers three messages, and the break leaves failAt at the number of rounds:
  // stopping at 40 means 120 messages.
  EXPECT_EQ(subscriber_.ReceivedCount(), 3 * failAt);
}
#endif

TEST(RecorderOptions, ParsersTakeWhatTheyDocumentAndNothingElse) {
  std::vector<uint32_t> classes;
  // Decimal and hexadecimal may be mixed. 4294967295 is the largest 32-bit value, and one more is
  // refused rather than wrapped to 0; empty items, blanks and signs are refused as well.
  EXPECT_TRUE(hdcorvid_recorder::ParseClasses("1,0x22,4294967295", &classes));
  EXPECT_EQ(classes, (std::vector<uint32_t>{1, 0x22, 0xFFFFFFFFu}));
  for (const char* wrong : {"", "1,", ",1", "1,,2", "x", "0x", "4294967296", "1 2", "-1"}) {
    EXPECT_FALSE(hdcorvid_recorder::ParseClasses(wrong, &classes)) << wrong;
  }
  uint64_t limit = 0;
  EXPECT_TRUE(hdcorvid_recorder::ParseLimit("0x100", &limit));
  EXPECT_EQ(limit, 256u);
  // A limit of 0 is an error and does not mean unlimited; units such as k are not understood.
  for (const char* wrong : {"0", "", "1k", "-5"}) {
    EXPECT_FALSE(hdcorvid_recorder::ParseLimit(wrong, &limit)) << wrong;
  }
  Redaction redaction = Redaction::kNone;
  EXPECT_TRUE(hdcorvid_recorder::ParseRedaction("all", &redaction));
  EXPECT_EQ(redaction, Redaction::kAll);
  EXPECT_TRUE(hdcorvid_recorder::ParseRedaction("1", &redaction));
  EXPECT_EQ(redaction, Redaction::kContent);
  EXPECT_TRUE(hdcorvid_recorder::ParseRedaction("0", &redaction));
  EXPECT_EQ(redaction, Redaction::kNone);
  EXPECT_FALSE(hdcorvid_recorder::ParseRedaction("yes", &redaction));
}

TEST(RecorderOptions, NumberedNamesStandBesideThePath) {
  // The number goes before the last extension of the file name. Dots in a folder name do not
  // count, with either kind of slash, and a leading dot starts a hidden name rather than an
  // extension.
  const std::pair<const char*, const char*> cases[] = {
      {"rec.txt", "rec.3.txt"},
      {"dir.d/rec", "dir.d/rec.3"},
      {"dir/rec.tar.gz", "dir/rec.tar.3.gz"},
      {"C:\\a.b\\rec", "C:\\a.b\\rec.3"},
      {".hidden", ".hidden.3"},
  };
  for (const auto& [path, numbered] : cases) {
    EXPECT_EQ(hdcorvid_recorder::NumberedName(path, 3), numbered) << path;
  }
}

}  // namespace
