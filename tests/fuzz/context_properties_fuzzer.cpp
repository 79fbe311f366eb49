// Fuzzes the context properties of a message view (GetValueById, and GetValue by name and
// selector) against the simulated Corvid, whose answers the input chooses: a property that
// is missing or changes size between the size query and the read, failures or odd successes
// injected into either ReadPropertyBytes call or into ResolvePropertyId, a failing buffer
// allocation, and a Variant of any valid tag on entry. Each call's result is predicted and
// checked: on success a ByteArray of the size the first call reported, holding what the
// second call wrote; on failure a negative result and the Variant as it was. Afterwards the
// host must be balanced (blocks, references, no sim errors) and the process heap too.
#include <fuzzer/FuzzedDataProvider.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "access/message_view.h"
#include "access/variant_values.h"
#include "platform/testing.h"
#include "sim/host.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"

namespace {

namespace result = zel::result;
namespace tag = zel::variant_tag;
using Bytes = std::vector<uint8_t>;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

uint32_t checkReports = 0;
void CountReport() {
  ++checkReports;
}

// Counts the destructions of a Boxed value's content; freeing the storage is the module's.
class CountingDestroyer final : public zel::IBoxedValueDestroyer {
 public:
  void ZEL_CALL Reserved0() override { __builtin_trap(); }
  void ZEL_CALL Reserved1() override { __builtin_trap(); }
  void ZEL_CALL DestroyValue(void*) override { ++destroyed; }
  int destroyed = 0;
};

struct BoxedType {
  zel::BoxedTypeDescription description{};
  CountingDestroyer destroyer;
  int expectedDestructions = 0;  // 1 for content with storage, type and allocator
  BoxedType() { description.destroyer = &destroyer; }
};

const int32_t kInjectedResults[] = {
    -5, result::kUnspecifiedError, result::kPropertyNotFound, result::kOutOfMemory, 1, 0x7fffffff};

// The Variant the subscriber passes in: every valid tag, owning storage where the tag does.
void PrepareVariant(FuzzedDataProvider& input, sim::Host& host, BoxedType& boxedType,
                    zel::Variant& variant) {
  memset(&variant, 0, sizeof variant);
  zel::IAllocator* allocator = input.ConsumeBool() ? &host.allocator : nullptr;
  switch (input.ConsumeIntegralInRange<int>(0, 10)) {
    case 0:  // Empty
      break;
    case 1:
      hdcorvid::SetInt32(variant, input.ConsumeIntegral<int32_t>());
      break;
    case 2:
      hdcorvid::SetInt64(variant, input.ConsumeIntegral<int64_t>());
      break;
    case 3: {
      const std::string text = input.ConsumeRandomLengthString(40);
      zel::wstring_t wide(allocator);
      for (char c : text) wide.append(1, static_cast<zel::char16>(static_cast<uint8_t>(c)));
      hdcorvid::SetWideString(variant, wide);
      break;
    }
    case 4: {
      const Bytes old = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 40));
      hdcorvid::SetByteArray(
          variant, zel::ByteVector(old.data(), static_cast<uint32_t>(old.size()), allocator));
      break;
    }
    case 5: {  // a narrow string: no setter, built in place
      const std::string text = input.ConsumeRandomLengthString(40);
      ::new (static_cast<void*>(variant.value)) zel::string_t(text.c_str(), allocator);
      variant.tag = tag::kString;
      break;
    }
    case 6: {  // an object holding one reference, or null
      zel::IObject* object = nullptr;
      if (input.ConsumeBool()) {
        host.tracer.AddRef();
        object = &host.tracer;
      }
      memcpy(variant.value, &object, sizeof object);
      variant.tag = tag::kObject;
      break;
    }
    case 7: {  // boxed storage from the host allocator, which the Variant references
      zel::BoxedValue boxed{nullptr, input.ConsumeBool() ? &boxedType.description : nullptr,
                            nullptr};
      if (input.ConsumeBool()) {
        host.allocator.AddRef();
        boxed.allocator = &host.allocator;
        boxed.storage = host.allocator.Allocate(input.ConsumeIntegralInRange<uint32_t>(0, 16));
        boxedType.expectedDestructions = boxed.type != nullptr ? 1 : 0;
      }
      memcpy(variant.value, &boxed, sizeof boxed);
      variant.tag = tag::kBoxed;
      break;
    }
    case 8: {  // a tag that owns nothing, with any bits in the value area
      static const zel::VariantTag kPlainTags[] = {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 16};
      variant.tag = kPlainTags[input.ConsumeIntegralInRange<size_t>(0, 10)];
      const Bytes bits = input.ConsumeBytes<uint8_t>(sizeof variant.value);
      if (!bits.empty()) memcpy(variant.value, bits.data(), bits.size());
      break;
    }
    default: {  // a reference: the address of a value held elsewhere, not owned
      static const zel::VariantTag kReferenced[] = {tag::kEmpty,    tag::kInt32,      tag::kObject,
                                                    tag::kString,   tag::kWideString, tag::kBoxed,
                                                    tag::kByteArray};
      variant.tag = tag::kReferenceBit | kReferenced[input.ConsumeIntegralInRange<size_t>(0, 6)];
      const uintptr_t elsewhere = input.ConsumeIntegral<uintptr_t>();
      memcpy(variant.value, &elsewhere, sizeof elsewhere);
      break;
    }
  }
}

Bytes SomeBytes(FuzzedDataProvider& input) {
  const size_t size = input.ConsumeIntegralInRange<int>(0, 7) == 0
                          ? input.ConsumeIntegralInRange<size_t>(0, 4096)
                          : input.ConsumeIntegralInRange<size_t>(0, 24);
  Bytes bytes = input.ConsumeBytes<uint8_t>(size);
  bytes.resize(size, 0xA5);  // the input may run short
  return bytes;
}

// One ReadPropertyBytes call as the sim will answer it.
struct ReadCall {
  bool injected = false;  // answered by injected, without effect
  int32_t injectedResult = 0;
};

int32_t ReadInjection(FuzzedDataProvider& input, ReadCall& call) {
  call.injected = input.ConsumeIntegralInRange<int>(0, 3) == 0;
  call.injectedResult = kInjectedResults[input.ConsumeIntegralInRange<size_t>(0, 5)];
  return call.injectedResult;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  zel::platform::testing::SetRuntimeCheckReportHook(&CountReport);
  const int64_t heapBlocksBefore = zel::platform::testing::OutstandingHeapBlocks();
  {
    sim::Host host;
    BoxedType boxedType;
    const bool hasObject = input.ConsumeIntegralInRange<int>(0, 15) != 0;
    corvid::CorvidObject* message = hasObject ? host.corvid.MakeMessageObject("content") : nullptr;
    const std::string object = hasObject ? host.corvid.Name(message) : "";

    // The property as the size query finds it, and as the read finds it.
    const uint32_t propertyId =
        input.ConsumeBool() ? 0x30000001u : input.ConsumeIntegral<uint32_t>();
    const bool stored = input.ConsumeIntegralInRange<int>(0, 7) != 0;
    const Bytes first = SomeBytes(input);
    if (hasObject && stored) host.corvid.SetBytesProperty(object, propertyId, first);
    const bool changes = input.ConsumeBool();
    const Bytes second = changes ? SomeBytes(input) : first;
    if (hasObject && changes) {
      host.corvid.ChangeBytesPropertyBeforeRead(object, propertyId, second, 2);
    }
    ReadCall calls[2];
    for (int i = 0; i < 2; ++i) {
      const int32_t injected = ReadInjection(input, calls[i]);
      if (calls[i].injected) host.corvid.FailOperation("ReadPropertyBytes", injected, i + 1);
    }
    const bool failAllocation = input.ConsumeIntegralInRange<int>(0, 7) == 0;

    // By name: the root resolves (name, selector) when registered with that selector.
    const bool byName = input.ConsumeBool();
    const std::u16string name = input.ConsumeBool() ? u"Sender" : u"";
    const bool registered = input.ConsumeBool();
    ReadCall resolve;
    const int32_t resolveInjected = ReadInjection(input, resolve);

    zel::Variant value;
    PrepareVariant(input, host, boxedType, value);
    int32_t selector = 0;
    memcpy(&selector, value.value, sizeof selector);  // an Int32, or what lies there instead
    if (registered) {
      host.corvid.SetPropertyId(name, static_cast<uint32_t>(selector), propertyId);
    }
    if (resolve.injected) host.corvid.FailOperation("ResolvePropertyId", resolveInjected);
    zel::Variant before;
    memcpy(&before, &value, sizeof before);

    // What the module must make of it.
    zel::ResultCode expected = result::kNoError;
    size_t expectedReads = 0;
    uint32_t readId = propertyId;
    const bool withoutSelector = byName && value.tag != tag::kInt32;
    if (!hasObject) {
      expected = result::kNotFound;
    } else if (byName && resolve.injected && resolve.injectedResult < 0) {
      expected = result::kNotFound;
    } else if (byName && !resolve.injected && !registered) {
      expected = result::kNotFound;
    } else {
      if (byName && resolve.injected) readId = 0;  // succeeded without writing the id
      const bool found = stored && readId == propertyId;
      expectedReads = 1;
      uint32_t reported = 0;
      if (calls[0].injected) {
        if (calls[0].injectedResult < 0) expected = result::kNotFound;
      } else if (!found) {
        expected = result::kNotFound;
      } else {
        reported = static_cast<uint32_t>(first.size());
      }
      if (expected == result::kNoError && reported != 0) {
        if (failAllocation) {
          expected = result::kOutOfMemory;
        } else {
          expectedReads = 2;  // of a stored property, which holds second by now
          if (calls[1].injected) {
            if (calls[1].injectedResult < 0) expected = result::kNotFound;
          } else if (second.size() > reported) {
            expected = result::kNotFound;  // the buffer is too small for it
          }
        }
      }
    }

    hdcorvid::MessageView view(&host.services, message, host.corvid.Root(), nullptr);
    void* context = nullptr;
    Require(view.GetNamedObject("ctx_properties", &context) == result::kNoError);
    auto* properties = static_cast<hdcorvid::IPropertyContainer*>(context);
    host.corvid.ClearCalls();
    zel::testing::ResetCheckSites();
    checkReports = 0;
    if (failAllocation) zel::platform::testing::FailHeapAllocation(1);
    const zel::ResultCode got = byName ? properties->GetValue(name.c_str(), &value)
                                       : properties->GetValueById(propertyId, &value);
    zel::platform::testing::FailHeapAllocation(0);

    Require(got == expected);
    Require(checkReports == ((withoutSelector && hasObject) ? 1u : 0u));
    size_t reads = 0;
    for (const std::string& call : host.corvid.Calls()) {
      reads += call.find(".ReadPropertyBytes(") != std::string::npos;
    }
    Require(reads == expectedReads);
    if (got == result::kNoError) {
      // A ByteArray of the first call's size; the read's bytes, zeros after them.
      Require(value.tag == tag::kByteArray);
      const zel::ByteVector& bytes = hdcorvid::ByteArrayOf(value);
      const size_t reported = calls[0].injected ? 0 : first.size();
      Require(bytes.size() == reported);
      const bool written = expectedReads == 2 && !calls[1].injected;
      for (size_t i = 0; i < reported; ++i) {
        Require(bytes.data()[i] == (written && i < second.size() ? second[i] : 0));
      }
    } else {
      Require(got < 0);
      Require(memcmp(&value, &before, sizeof value) == 0);
    }
    hdcorvid::DestroyVariant(value);

    std::string why;
    Require(host.Balanced(&why));
    Require(boxedType.destroyer.destroyed == boxedType.expectedDestructions);
  }
  Require(zel::platform::testing::OutstandingHeapBlocks() == heapBlocksBefore);
  zel::platform::testing::SetRuntimeCheckReportHook(nullptr);
  return 0;
}
