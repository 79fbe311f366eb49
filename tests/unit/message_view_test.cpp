// The message view and its context properties, built as dispatch builds them, against the
// simulated Corvid: the entries each object offers, names compared byte for byte, raw
// properties read into byte arrays, and the message's object wrapped as an ICorvidItem.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/message_view.h"
#include "access/variant_values.h"
#include "hdcorvid/corvid_item.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/result_codes.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using hdcorvid::ContextProperties;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageView;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;
namespace result = zel::result;
namespace tag = zel::variant_tag;

// The call log writes this id as 0x30000001, and the expected log lines further down spell it out,
// so a new value here has to be carried into those strings too.
constexpr uint32_t kProperty = 0x30000001u;

// A Variant the test owns; whatever it holds at the end is destroyed.
struct OwnedVariant {
  OwnedVariant() = default;
  explicit OwnedVariant(int32_t number) { hdcorvid::SetInt32(value, number); }
  // A copy would leave two destructors answering for one held value, so each OwnedVariant stays
  // the single owner.
  OwnedVariant(const OwnedVariant&) = delete;
  ~OwnedVariant() { hdcorvid::DestroyVariant(value); }
  // Value-initialized, so a Variant that no test ever fills still reaches DestroyVariant in a
  // defined state.
  zel::Variant value{};
};

// Copies the bytes out, so they compare with == against an expected list and outlive the Variant.
// The tests assert the kByteArray tag before the first use on a value.
Bytes BytesOf(const zel::Variant& variant) {
  const zel::ByteVector& bytes = hdcorvid::ByteArrayOf(variant);
  return Bytes(bytes.begin(), bytes.end());
}

// One view over a message object as dispatch builds it; the host must be balanced after.
class ViewTest : public ::testing::Test {
 protected:
  // Runs after the test body has returned, when its local views and Variants are already
  // destroyed. Whatever is still counted here was therefore leaked, not merely in use.
  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
  }

  // A null messageObject is a legal input and gives a view without a message. The root object goes
  // in as well because property names are resolved through it, logged as root.ResolvePropertyId.
  MessageView ViewOf(corvid::CorvidObject* messageObject) {
    return MessageView(&host_.services, messageObject, host_.corvid.Root(), nullptr);
  }

  // The pointer is borrowed: it is used only while the view lives and is never released. Asking
  // again gives the same object.
  IPropertyContainer* ContextOf(MessageView& view) {
    void* context = nullptr;
    EXPECT_EQ(view.GetNamedObject("ctx_properties", &context), result::kNoError);
    return static_cast<IPropertyContainer*>(context);
  }

  sim::Host host_;
  // Declared after host_, hence initialized after it and before the test body. Comparing with this
  // baseline instead of zero keeps objects from elsewhere in the process out of the result.
  int32_t countBefore_ = hdcorvid::ModuleObjectCount();
};

TEST_F(ViewTest, EntriesNotOfferedAnswerNotSupported) {
  MessageView view = ViewOf(nullptr);
  IPropertyContainer* context = ContextOf(view);
  OwnedVariant value(1);
  // Holding its own address gives out a non-null value that no callee would plausibly store, so
  // finding it unchanged proves that a refused call wrote nothing. The same trick is used in the
  // tests below.
  void* out = &out;
  for (IPropertyContainer* object : {static_cast<IPropertyContainer*>(&view), context}) {
    // Both answers are 1, where a counted object would go to 2 and back. The calls have no bearing
    // on lifetime: the view is a local of the test and dies with its scope.
    EXPECT_EQ(object->AddRef(), 1u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_EQ(object->Reserved3(), result::kNotSupported);
    EXPECT_EQ(object->Reserved4(), result::kNotSupported);
    EXPECT_EQ(object->Reserved5(), result::kNotSupported);
    EXPECT_EQ(object->Reserved7(), result::kNotSupported);
    EXPECT_EQ(object->Reserved8(), result::kNotSupported);
    EXPECT_EQ(object->Reserved9(), result::kNotSupported);
    EXPECT_EQ(object->Reserved10(), result::kNotSupported);
    EXPECT_EQ(object->Reserved11(), result::kNotSupported);
    EXPECT_EQ(object->Reserved15(), result::kNotSupported);
  }
  // Each object refuses what the other one serves: reading by id belongs to the context, naming
  // objects and setting the result to the view. The value passed in stays 1 and the processing
  // result stays 0, so a refused SetValue does not leak through to the view.
  EXPECT_EQ(view.GetValueById(kProperty, &value.value), result::kNotSupported);
  EXPECT_EQ(context->GetNamedObject("ctx_properties", &out), result::kNotSupported);
  EXPECT_EQ(context->SetValue("CorvidProcessingEventResult", &value.value), result::kNotSupported);
  EXPECT_EQ(out, &out);
  EXPECT_EQ(hdcorvid::Int32Of(value.value), 1);
  EXPECT_EQ(view.processing_result(), 0);
}

TEST_F(ViewTest, QueryInterfaceServesTheViewOnlyAndNeverTheContext) {
  MessageView view = ViewOf(nullptr);
  IPropertyContainer* context = ContextOf(view);
  void* out = nullptr;
  EXPECT_EQ(view.QueryInterface(zel::iid::kObject, &out), result::kNoError);
  // The cast matters: out is a void pointer, so it has to equal the address of the
  // IPropertyContainer base, which is what a caller will cast it back to.
  EXPECT_EQ(out, static_cast<IPropertyContainer*>(&view));
  for (zel::InterfaceId iid : {zel::iid::kObject, hdcorvid::iid::kCorvidItem, 0x12345678u}) {
    void* untouched = &untouched;
    // The context answers kNotImplemented even for kObject, while the view answers kNotSupported
    // for an id it does not know. Callers can tell the two results apart, so they must not be
    // merged.
    EXPECT_EQ(context->QueryInterface(iid, &untouched), result::kNotImplemented);
    EXPECT_EQ(untouched, &untouched);
  }
  void* untouched = &untouched;
  EXPECT_EQ(view.QueryInterface(0x12345678u, &untouched), result::kNotSupported);
  EXPECT_EQ(untouched, &untouched);
  // Without a message object there is nothing to wrap.
  EXPECT_EQ(view.QueryInterface(hdcorvid::iid::kCorvidItem, &untouched), result::kNotSupported);
  EXPECT_EQ(untouched, &untouched);
  // The id is one the view serves, so the null out pointer alone causes the refusal.
  EXPECT_EQ(view.QueryInterface(zel::iid::kObject, nullptr), result::kInvalidArgument);
}

struct NamedObjectCase {
  const char* name;
  zel::ResultCode expected;
};

TEST_F(ViewTest, GetNamedObjectKnowsOnlyTheContextPropertiesByTheirExactName) {
  MessageView view = ViewOf(nullptr);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(view.GetNamedObject("ctx_properties", &first), result::kNoError);
  ASSERT_EQ(view.GetNamedObject("ctx_properties", &second), result::kNoError);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, static_cast<void*>(&view));
  // The near misses are one character too long, one too short, and different only in case, so a
  // prefix or case-blind comparison would fail here. A null name is an argument error, not a name
  // that was not found.
  const std::vector<NamedObjectCase> cases = {
      {"ctx_properties ", result::kNotFound}, {"ctx_propertie", result::kNotFound},
      {"CTX_PROPERTIES", result::kNotFound},  {"", result::kNotFound},
      {nullptr, result::kInvalidArgument},
  };
  for (const NamedObjectCase& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    void* out = &out;
    EXPECT_EQ(view.GetNamedObject(c.name, &out), c.expected);
    EXPECT_EQ(out, &out);
  }
  EXPECT_EQ(view.GetNamedObject("ctx_properties", nullptr), result::kInvalidArgument);
}

struct SetValueCase {
  const char* what;
  const char* name;
  bool nullValue;
  bool int64Value;
  zel::ResultCode expected;
  int32_t resultAfter;
  // Failed checks expected during the call; a failed check is reported but does not by itself make
  // the call fail.
  uint32_t reports;
};

TEST_F(ViewTest, SetValueSetsTheProcessingResultUnderItsExactNameOnly) {
  const std::vector<SetValueCase> cases = {
      {"an Int32 under the name", "CorvidProcessingEventResult", false, false, result::kNoError, -3,
       0},
      {"lower-case first letter", "corvidProcessingEventResult", false, false,
       result::kUnspecifiedError, 11, 0},
      {"a longer name", "CorvidProcessingEventResultX", false, false, result::kUnspecifiedError, 11,
       0},
      {"a null name is the empty name", nullptr, false, false, result::kUnspecifiedError, 11, 0},
      {"a null value", "CorvidProcessingEventResult", true, false, result::kInvalidArgument, 11, 0},
      {"another tag: a failed check, the low 32 bits all the same", "CorvidProcessingEventResult",
       false, true, result::kNoError, 0x12345678, 1},
  };
  for (const SetValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    MessageView view = ViewOf(nullptr);
    // Starting from 11, which no row passes as its new value, makes a refused call visible: the
    // result must still be 11, neither the new number nor a reset to 0.
    OwnedVariant eleven(11);
    ASSERT_EQ(view.SetValue("CorvidProcessingEventResult", &eleven.value), result::kNoError);
    OwnedVariant value(-3);
    // The upper half is 0x7FFFFFFF and the lower 0x12345678, so the expected 0x12345678 can only
    // come from cutting the number to its low 32 bits.
    if (c.int64Value) hdcorvid::SetInt64(value.value, 0x7FFFFFFF12345678ll);
    testsupport::CheckReportScope reports;
    EXPECT_EQ(view.SetValue(c.name, c.nullValue ? nullptr : &value.value), c.expected);
    EXPECT_EQ(view.processing_result(), c.resultAfter);
    EXPECT_EQ(reports.reports(), c.reports);
  }
}

struct PropertyReadCase {
  const char* what;
  bool hasProperty;
  Bytes stored;
  const char* failingCall;  // nth ReadPropertyBytes fails: "first", "second" or ""
  zel::ResultCode expected;
  // Length of Corvid's call log after the read: 2 for a size query and a read, 1 when the size
  // query ends the matter by failing or reporting zero bytes.
  size_t corvidCalls;
  // When false, the Variant must still hold what it held before the call.
  bool becomesByteArray;
};

TEST_F(ViewTest, GetValueByIdReadsTheRawPropertyIntoAByteArray) {
  const std::vector<PropertyReadCase> cases = {
      {"four bytes", true, {1, 2, 3, 0xFF}, "", result::kNoError, 2, true},
      {"an empty property: no second call", true, {}, "", result::kNoError, 1, true},
      {"no such property", false, {}, "", result::kNotFound, 1, false},
      {"the size query fails", true, {1}, "first", result::kNotFound, 1, false},
      {"the read fails", true, {1, 2}, "second", result::kNotFound, 2, false},
  };
  for (const PropertyReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
    std::string name = host_.corvid.Name(message);
    if (c.hasProperty) host_.corvid.SetBytesProperty(name, kProperty, c.stored);
    if (c.failingCall[0] != '\0') {
      // Only the first letter of failingCall counts: "first" fails call 1, "second" fails call 2.
      // The code -5 does not reach the caller, who sees kNotFound as for a missing property.
      host_.corvid.FailOperation("ReadPropertyBytes", -5, c.failingCall[0] == 'f' ? 1 : 2);
    }
    // Cleared before the view is built, so the count below also shows that building the view and
    // fetching its context make no Corvid calls.
    host_.corvid.ClearCalls();
    MessageView view = ViewOf(message);
    OwnedVariant value;
    // Five nines differ from every stored row in length and content. A failed read must leave them
    // alone, and an empty property must replace them with an empty array.
    hdcorvid::SetByteArray(value.value, zel::ByteVector(Bytes{9, 9, 9, 9, 9}.data(), 5, nullptr));
    EXPECT_EQ(ContextOf(view)->GetValueById(kProperty, &value.value), c.expected);
    EXPECT_EQ(host_.corvid.Calls().size(), c.corvidCalls);
    ASSERT_EQ(value.value.tag, tag::kByteArray);
    EXPECT_EQ(BytesOf(value.value), c.becomesByteArray ? c.stored : Bytes(5, 9));
  }
  // Each read asks Corvid for the size first, then fills a buffer of exactly that size.
  host_.corvid.ClearCalls();
  corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
  host_.corvid.SetBytesProperty(host_.corvid.Name(message), kProperty, {7, 7});
  MessageView view = ViewOf(message);
  OwnedVariant value;
  ASSERT_EQ(ContextOf(view)->GetValueById(kProperty, &value.value), result::kNoError);
  std::string object = host_.corvid.Name(message);
  std::vector<std::string> calls = host_.corvid.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], object + ".ReadPropertyBytes(0x30000001, null, 0)");
  // The buffer's address differs from run to run, so only the start of the line and its end are
  // compared. The ending 2 is the length of {7, 7}, as reported by the size query.
  EXPECT_EQ(calls[1].rfind(object + ".ReadPropertyBytes(0x30000001, ", 0), 0u) << calls[1];
  EXPECT_NE(calls[1].find(", 2)"), std::string::npos) << calls[1];
}

// A property that changes between the size query and the read: the ByteArray keeps the size
// first reported, and a read that no longer fits that buffer fails.
TEST_F(ViewTest, TheByteArrayKeepsTheSizeTheFirstCallReported) {
  corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
  const std::string object = host_.corvid.Name(message);
  host_.corvid.SetBytesProperty(object, kProperty, {1, 2, 3, 4});
  // The size query reports 4, then the property shrinks to {7, 8} before the second call. The read
  // fills two bytes of the four-byte buffer and the rest stays zero, giving {7, 8, 0, 0}.
  host_.corvid.ChangeBytesPropertyBeforeRead(object, kProperty, {7, 8}, 2);
  MessageView view = ViewOf(message);
  IPropertyContainer* context = ContextOf(view);
  OwnedVariant value;
  EXPECT_EQ(context->GetValueById(kProperty, &value.value), result::kNoError);
  ASSERT_EQ(value.value.tag, tag::kByteArray);
  EXPECT_EQ(BytesOf(value.value), (Bytes{7, 8, 0, 0}));

  // Now the size query reports 2 and the property grows to three bytes before the read, which
  // cannot fit. The failure leaves the array from the previous read in place.
  host_.corvid.ChangeBytesPropertyBeforeRead(object, kProperty, {1, 2, 3}, 2);
  EXPECT_EQ(context->GetValueById(kProperty, &value.value), result::kNotFound);
  EXPECT_EQ(BytesOf(value.value), (Bytes{7, 8, 0, 0}));
}

TEST_F(ViewTest, WithoutAMessageObjectThePropertiesAreNotFound) {
  MessageView view = ViewOf(nullptr);
  IPropertyContainer* context = ContextOf(view);
  OwnedVariant value(4);
  EXPECT_EQ(context->GetValueById(kProperty, &value.value), result::kNotFound);
  EXPECT_EQ(context->GetValue(ZEL_WIDE("name"), &value.value), result::kNotFound);
  EXPECT_EQ(hdcorvid::Int32Of(value.value), 4);
  // The name is not even resolved, although the root object is there to ask: without a message the
  // lookup stops before any Corvid call.
  EXPECT_TRUE(host_.corvid.Calls().empty());
}

TEST_F(ViewTest, GetValueResolvesTheNameWithTheGivenNumberThenReadsTheProperty) {
  corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
  std::string object = host_.corvid.Name(message);
  host_.corvid.SetBytesProperty(object, kProperty, {5, 6});
  // The id is registered for the pair of name and number 3. GetValue uses the Variant both ways:
  // on entry it holds that number, on success it is replaced by the property's bytes.
  host_.corvid.SetPropertyId(u"Sender", 3, kProperty);
  MessageView view = ViewOf(message);
  IPropertyContainer* context = ContextOf(view);
  host_.corvid.ClearCalls();

  OwnedVariant unknown(4);
  EXPECT_EQ(context->GetValue(ZEL_WIDE("Sender"), &unknown.value), result::kNotFound);
  EXPECT_EQ(hdcorvid::Int32Of(unknown.value), 4);
  // Number 4 has no id, so the lookup ends after the resolve call, with no property read, and the
  // Variant keeps its 4.
  EXPECT_EQ(host_.corvid.Calls(), Calls{"root.ResolvePropertyId(\"Sender\", 4)"});

  host_.corvid.ClearCalls();
  OwnedVariant value(3);
  EXPECT_EQ(context->GetValue(ZEL_WIDE("Sender"), &value.value), result::kNoError);
  ASSERT_EQ(value.value.tag, tag::kByteArray);
  EXPECT_EQ(BytesOf(value.value), (Bytes{5, 6}));
  // One call to resolve the name, then the size query and the read that GetValueById makes too.
  ASSERT_EQ(host_.corvid.Calls().size(), 3u);
  EXPECT_EQ(host_.corvid.Calls()[0], "root.ResolvePropertyId(\"Sender\", 3) -> 0x30000001");

  // Another tag on entry fails a check; its first 32 bits are the number all the same.
  testsupport::CheckReportScope reports;
  OwnedVariant wide;
  // The low half is 3 and the high half 1. Taken whole the number would match no id, so success
  // shows that only the 3 was used.
  hdcorvid::SetInt64(wide.value, 0x0000000100000003ll);
  EXPECT_EQ(context->GetValue(ZEL_WIDE("Sender"), &wide.value), result::kNoError);
  EXPECT_EQ(reports.reports(), 1u);
  ASSERT_EQ(wide.value.tag, tag::kByteArray);
  EXPECT_EQ(BytesOf(wide.value), (Bytes{5, 6}));
}

#if !defined(_WIN32)
// Out of memory for the buffer is the mapped result, and the Variant keeps its value.
TEST_F(ViewTest, AFailedBufferAllocationIsOutOfMemoryAndLeavesTheValue) {
  corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
  host_.corvid.SetBytesProperty(host_.corvid.Name(message), kProperty, {1, 2, 3});
  MessageView view = ViewOf(message);
  OwnedVariant value(8);
  // Armed last, after the strings and objects of the setup are allocated, so that the first
  // allocation to fail is the one made for the property's buffer.
  zel::platform::testing::FailHeapAllocation(1);
  EXPECT_EQ(ContextOf(view)->GetValueById(kProperty, &value.value), result::kOutOfMemory);
  // Switched off before the checks that follow, which may allocate themselves.
  zel::platform::testing::FailHeapAllocation(0);
  EXPECT_EQ(hdcorvid::Int32Of(value.value), 8);
}
#endif

struct WrapCase {
  const char* what;
  uint32_t kind;
  const char* failingOperation;  // Corvid operation or "Allocate" for the host allocator
  zel::ResultCode expected;
};

TEST_F(ViewTest, TheMessageObjectIsWrappedAsANewItemOnEveryCall) {
  const std::vector<WrapCase> cases = {
      {"another kind of object", 11, "", result::kNotSupported},
      {"Corvid cannot make the object", 12, "CreateRelatedObject", result::kUnspecifiedError},
      {"Corvid makes the object, then fails", 12, "CreateRelatedObject after effect",
       result::kUnspecifiedError},
      {"no storage for the wrapper", 12, "Allocate", result::kOutOfMemory},
      {"wrapped", 12, "", result::kNoError},
  };
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.what);
    corvid::CorvidObject* message = host_.corvid.MakeMessageObject("content");
    std::string object = host_.corvid.Name(message);
    host_.corvid.SetUInt32Property(object, corvid::kObjectKindProperty, c.kind);
    corvid::CorvidObject* io = host_.corvid.MakeObject();
    host_.corvid.SetRelatedObject(object, corvid::kRelatedIoSelector, io);
    // A std::string, so that the comparisons below look at the text and not at the addresses of
    // two literals.
    std::string failing = c.failingOperation;
    if (failing == "Allocate") host_.allocator.FailAllocation(1);
    if (failing == "CreateRelatedObject") host_.corvid.FailOperation(failing, -1);
    if (failing == "CreateRelatedObject after effect") {
      // Here Corvid has already made the object when it reports the failure. The view has to
      // dispose of it, or the live count below would be one too high.
      host_.corvid.FailOperationAfterEffect("CreateRelatedObject", -1);
    }
    // Counted once the message and its IO object exist, so any difference later is due to
    // QueryInterface alone.
    size_t liveBefore = host_.corvid.LiveObjects().size();
    MessageView view = ViewOf(message);
    void* out = &out;
    EXPECT_EQ(view.QueryInterface(hdcorvid::iid::kCorvidItem, &out), c.expected);
    if (c.expected != result::kNoError) {
      EXPECT_EQ(out, &out);
      EXPECT_EQ(host_.corvid.LiveObjects().size(), liveBefore);
      continue;
    }
    auto* item = static_cast<hdcorvid::ICorvidItem*>(out);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_ + 1);
    std::vector<std::string> live = host_.corvid.LiveObjects();
    ASSERT_EQ(live.size(), liveBefore + 1);
    // Relies on LiveObjects listing the newest object last. The node check that follows confirms
    // that this one was made from the message.
    std::string made = live.back();
    EXPECT_EQ(host_.corvid.NodeOf(made), "content");
    // The related object is the item's IO object: GetIo hands it out without IOCreate.
    host_.services.SetService(zel::iid::kCorvidIoAdapter, &host_.ioAdapter);
    zel::IObject* ioObject = nullptr;
    host_.corvid.ClearCalls();
    EXPECT_EQ(item->GetIo(&ioObject), result::kNoError);
    for (const std::string& call : host_.corvid.Calls()) {
      EXPECT_EQ(call.find("IOCreate"), std::string::npos) << call;
    }
    ASSERT_NE(ioObject, nullptr);
    EXPECT_EQ(host_.ioAdapter.CorvidIoOf(ioObject), io);
    EXPECT_EQ(host_.ioAdapter.Calls().back(), "WrapIo(10, " + host_.corvid.Name(io) + ", preset)");
    ioObject->Release();
    // Withdrawn again, so the adapter is present only for the GetIo part of the round.
    host_.services.SetService(zel::iid::kCorvidIoAdapter, nullptr);
    // A second call makes a second object and wrapper.
    void* again = nullptr;
    EXPECT_EQ(view.QueryInterface(hdcorvid::iid::kCorvidItem, &again), result::kNoError);
    EXPECT_NE(again, out);
    EXPECT_EQ(host_.corvid.LiveObjects().size(), liveBefore + 2);
    static_cast<hdcorvid::ICorvidItem*>(again)->Release();
    // The reference handed out by QueryInterface was the only one, so this release destroys the
    // wrapper, which disposes of its own Corvid object exactly once.
    EXPECT_EQ(item->Release(), 0u);
    EXPECT_EQ(host_.corvid.DisposeCount(made), 1);
    // The related IO object is only lent: neither the release of ioObject nor that of the item
    // disposes of it.
    EXPECT_EQ(host_.corvid.DisposeCount(host_.corvid.Name(io)), 0);
  }
}

}  // namespace
