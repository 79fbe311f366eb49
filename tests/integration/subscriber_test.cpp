// A subscriber written against the public headers only, as a subscriber author builds one,
// served by the shipped library through its two exports: it reads what the view offers,
// destroys the Variants it receives with the SDK's helpers (on Windows after checking that a
// block without an allocator is one of the process heap's), and sets the result.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "hdcorvid/corvid_item.h"
#include "hdcorvid/plugin.h"
#include "hdcorvid/variant.h"
#include "hdcorvid/variant_helpers.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/structures.h"
#include "tests/support/arguments.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace result = zel::result;
namespace tag = zel::variant_tag;
using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Ties the two reads together: the test stores the bytes under this id and also maps the name
// "sender" to it, so both must yield the same bytes.
constexpr uint32_t kSenderProperty = 0x30000007u;

template <class T>
T Field(const zel::Variant& variant, size_t offset) {
  T value;
  memcpy(&value, variant.value + offset, sizeof value);
  return value;
}

// A ByteArray the subscriber no longer needs, destroyed by the SDK's helper; counts the
// blocks without an allocator that were blocks of the process heap (on Windows).
#if defined(_WIN32)
int processHeapBlocks = 0;
#endif
void DestroyByteArray(zel::Variant& variant) {
  const auto* begin = Field<uint8_t*>(variant, offsetof(zel::ByteVectorData, begin));
  auto* allocator = Field<zel::IAllocator*>(variant, offsetof(zel::ByteVectorData, allocator));
#if defined(_WIN32)
  if (allocator == nullptr && begin != nullptr) {
    ASSERT_TRUE(HeapValidate(GetProcessHeap(), 0, begin));
    ++processHeapBlocks;
  }
#else
  (void)begin;
  (void)allocator;
#endif
  EXPECT_TRUE(hdcorvid::variants::Destroy(&variant));
}

std::vector<uint8_t> BytesOf(const zel::Variant& variant) {
  hdcorvid::variants::ByteSpan span{};
  if (!hdcorvid::variants::ViewByteArray(&variant, &span)) return {};
  return std::vector<uint8_t>(span.bytes, span.bytes + span.length);
}

// Reads the sender property twice (by id and by name), wraps the message's object, and
// answers with the number of bytes it read.
class AuthorsSubscriber final : public hdcorvid::IMessageSubscriber {
 public:
  uint32_t ZEL_CALL AddRef() override { return ++references; }
  // Reaching zero does not delete the object, which lives on the test's stack. The count exists so
  // that the test can see what the plug-in takes and gives back.
  uint32_t ZEL_CALL Release() override { return --references; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId, void** out) override {
    *out = nullptr;
    return result::kInterfaceNotSupported;
  }

  zel::ResultCode ZEL_CALL ProcessMessage(const MessageKey* key,
                                          IPropertyContainer* view) override {
    // Recorded before the early return below, so the size of keys counts every call, including one
    // that fails to find the context.
    keys.push_back(*key);
    void* named = nullptr;
    if (view->GetNamedObject("ctx_properties", &named) != result::kNoError) return -1;
    auto* context = static_cast<IPropertyContainer*>(named);
    zel::Variant value{};
    readById = context->GetValueById(kSenderProperty, &value);
    if (readById == result::kNoError && value.tag == tag::kByteArray) {
      bytes = BytesOf(value);
      DestroyByteArray(value);
    }
    // The Variant works in both directions: it carries the index 1 in and the property's value
    // out. The index matches the 1 that the test passes to SetPropertyId for "sender".
    zel::Variant selector{};
    selector.tag = tag::kInt32;
    int32_t one = 1;
    memcpy(selector.value, &one, sizeof one);
    readByName = context->GetValue(ZEL_WIDE("sender"), &selector);
    if (readByName == result::kNoError && selector.tag == tag::kByteArray) {
      bytesByName = BytesOf(selector);
      DestroyByteArray(selector);
    }
    zel::Variant number{};
    // A dotted path reaches into the nested structure: field "Header" of the message, then its
    // field "n".
    readNumber = view->GetValue(ZEL_WIDE("Header.n"), &number);
    if (number.tag == tag::kInt32) this->number = Field<int32_t>(number, 0);
    zel::Variant raw{};
    // Addresses a field by its number in hexadecimal instead of by name: 0x30 is 48, the id that
    // the test gives to "raw".
    readRaw = view->GetValue(ZEL_WIDE("0x30"), &raw);
    if (raw.tag == tag::kByteArray) {
      rawBytes = BytesOf(raw);
      DestroyByteArray(raw);
    }

    void* item = nullptr;
    wrapped = view->QueryInterface(hdcorvid::iid::kCorvidItem, &item);
    // A successful query hands over a reference, which must be released or the host would not
    // balance at the end.
    if (item != nullptr) static_cast<hdcorvid::ICorvidItem*>(item)->Release();

    zel::Variant answer{};
    answer.tag = tag::kInt32;
    // The count of bytes read by id travels back as the result of the delivery: three bytes stored
    // make Deliver return 3. The return value of ProcessMessage itself stays kNoError.
    int32_t count = static_cast<int32_t>(bytes.size());
    memcpy(answer.value, &count, sizeof count);
    view->SetValue("CorvidProcessingEventResult", &answer);
    return result::kNoError;
  }

  uint32_t references = 1;
  std::vector<MessageKey> keys;
  std::vector<uint8_t> bytes, bytesByName, rawBytes;
  int32_t number = 0;
  zel::ResultCode readById = 1, readByName = 1, readNumber = 1, readRaw = 1, wrapped = 1;
};

TEST(PublicSubscriber, ReadsDestroysAndAnswersThroughTheShippedLibrary) {
  const auto& arguments = testsupport::Arguments();
  ASSERT_FALSE(arguments.empty());
  sim::ModuleLibrary library(arguments[0]);
  ASSERT_TRUE(library.loaded()) << library.error();
  sim::Host host;
  {
    zel::IObject* factoryObject = nullptr;
    ASSERT_EQ(library.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &factoryObject),
              result::kNoError);
    auto* factory = static_cast<zel::IObjectFactory*>(factoryObject);
    void* out = nullptr;
    ASSERT_EQ(factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
              result::kNoError);
    factory->Release();
    auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);

    AuthorsSubscriber subscriber;
    const MessageKey keys[] = {{6, 1}, {6, 2}};
    ASSERT_EQ(plugin->Subscribe(&subscriber, 2, keys), result::kNoError);
    EXPECT_EQ(subscriber.references, 2u);

    corvid::CorvidObject* message = host.corvid.MakeMessageObject("inbox");
    std::string name = host.corvid.Name(message);
    host.corvid.SetBytesProperty(name, kSenderProperty, {0x41, 0x42, 0x43});
    host.corvid.SetPropertyId(u"sender", 1, kSenderProperty);
    // A message structure (type 0x100) holding inline bytes and a nested Header (0x42)
    // whose field n is 4 bytes.
    const uint32_t header = sim::kStructureHeaderSize;
    sim::StructureType headerType({{4, "n", 0}});
    sim::StructureType messageType({{0x42, "Header", header}, {48, "raw", header + 4, 0, 3}});
    host.corvid.SetStructureDescriptor(0x42, headerType.descriptor());
    host.corvid.SetStructureDescriptor(0x100, messageType.descriptor());
    sim::SerializedStructure data(0x100, header + 7);
    data.Put<int32_t>(header, -20);
    data.PutBytes(header + 4, std::vector<uint8_t>{7, 8, 9});
    EXPECT_EQ(host.corvid.Deliver(6, 2, message, data.data(), 0xFFFFFFFFu), 3);
    EXPECT_EQ(host.corvid.Deliver(6, 3, message, nullptr, 0), 0);

    ASSERT_EQ(subscriber.keys.size(), 1u);
    EXPECT_EQ(subscriber.keys[0].messageId, 2u);
    EXPECT_EQ(subscriber.readById, result::kNoError);
    EXPECT_EQ(subscriber.bytes, (std::vector<uint8_t>{0x41, 0x42, 0x43}));
    EXPECT_EQ(subscriber.readByName, result::kNoError);
    EXPECT_EQ(subscriber.bytesByName, subscriber.bytes);
    EXPECT_EQ(subscriber.wrapped, result::kNoError);
    EXPECT_EQ(subscriber.readNumber, result::kNoError);
    EXPECT_EQ(subscriber.number, -20);
    EXPECT_EQ(subscriber.readRaw, result::kNoError);
    EXPECT_EQ(subscriber.rawBytes, (std::vector<uint8_t>{7, 8, 9}));
#if defined(_WIN32)
    // The field's bytes and both reads of the property: the module makes each without an
    // allocator.
    EXPECT_EQ(processHeapBlocks, 3);
#endif

    EXPECT_EQ(plugin->Unsubscribe(&subscriber), result::kNoError);
    EXPECT_EQ(subscriber.references, 1u);
    EXPECT_EQ(plugin->Release(), 0u);
  }
  std::string why;
  EXPECT_TRUE(host.Balanced(&why)) << why;
  EXPECT_EQ(library.canUnloadModule()(), result::kNoError);
}

}  // namespace
