// A subscriber module for the workbench (hostsim --subscriber-module, examples/README.md): a
// DLL (natively a shared object) on the SDK headers alone that makes two subscribers by name
// through hdcorvidCreateSubscriber (include/hdcorvid/subscriber_module.h):
//   leaf-reader    reads one field of each leaf type by path and sets the processing result
//                  to the number of fields that gave the tag their type reads as
//                  (examples/scenarios/readings.txt)
//   object-walker  reads raw properties of the message's Corvid object through
//                  "ctx_properties", walks the children of its ICorvidItem, opens their IO
//                  objects and sets the result to the number of children
//                  (examples/scenarios/objects.txt)
// It uses nothing of a C++ runtime beyond <atomic>, <new> and <string.h>, so it builds with
// mingw g++ as with MSVC; the Variants it reads are destroyed by hdcorvid::VariantHolder
// (hdcorvid/variant_helpers.h). Each subscriber's storage comes from the host's allocator.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>

#include "hdcorvid/subscriber_module.h"
#include "hdcorvid/variant_helpers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
namespace tag = zel::variant_tag;
using hdcorvid::IPropertyContainer;
using hdcorvid::VariantHolder;

// Property ids of the message objects in examples/scenarios/objects.txt.
constexpr uint32_t kSummaryProperty = 0x30000001u;
constexpr int32_t kSenderSelector = 1;

struct Leaf {
  const zel::char16* path;
  zel::VariantTag tag;  // what a read of its type gives
};

const Leaf kLeaves[] = {
    {ZEL_WIDE("flags"), tag::kInt32},           // uint8
    {ZEL_WIDE("raw"), tag::kByteArray},         // bytes
    {ZEL_WIDE("station"), tag::kInt32},         // uint16
    {ZEL_WIDE("celsius"), tag::kInt32},         // int32
    {ZEL_WIDE("stamp"), tag::kInt64},           // int64
    {ZEL_WIDE("counter"), tag::kInt32},         // uint32
    {ZEL_WIDE("unit"), tag::kInt32},            // char16
    {ZEL_WIDE("serial"), tag::kByteArray},      // inline:4
    {ZEL_WIDE("label"), tag::kWideString},      // text
    {ZEL_WIDE("place.altitude"), tag::kInt32},  // a field of a nested structure
};

// Reads every leaf; the result counts those that came with their tag.
struct LeafReader {
  static void Process(IPropertyContainer& view) {
    int32_t matching = 0;
    VariantHolder value;  // destroys what the module stored, at each Reset and at the end
    for (const Leaf& leaf : kLeaves) {
      if (view.GetValue(leaf.path, value.Reset()) == result::kNoError &&
          value.value().tag == leaf.tag) {
        ++matching;
      }
    }
    hdcorvid::variants::SetProcessingResult(&view, matching);
  }
};

// Opens the item's IO object, if it has one, and gives it back.
void OpenIo(hdcorvid::ICorvidItem& item) {
  zel::IObject* io = nullptr;
  if (item.GetIo(&io) == result::kNoError && io != nullptr) io->Release();
}

// Counts the children below the item, opening the IO object of each.
int32_t WalkChildren(hdcorvid::ICorvidItem& item) {
  hdcorvid::ICorvidItemEnum* enumerator = nullptr;
  if (item.GetEnumerator(&enumerator) != result::kNoError || enumerator == nullptr) return 0;
  int32_t children = 0;
  hdcorvid::ICorvidItem* child = nullptr;
  while (enumerator->Next(&child) == result::kNoError && child != nullptr) {
    ++children;
    OpenIo(*child);
    child->Release();
    child = nullptr;
  }
  enumerator->Release();
  return children;
}

// Reads two raw properties, walks the message's item; the result counts its children.
struct ObjectWalker {
  static void ReadProperties(IPropertyContainer& view) {
    void* out = nullptr;
    if (view.GetNamedObject(hdcorvid::kContextPropertiesName, &out) != result::kNoError) return;
    auto* context = static_cast<IPropertyContainer*>(out);  // borrowed: no Release
    VariantHolder summary;
    context->GetValueById(kSummaryProperty, summary.Reset());
    VariantHolder sender(kSenderSelector);  // the selector on entry, the bytes afterwards
    context->GetValue(ZEL_WIDE("Sender"), sender.get());
  }

  static void Process(IPropertyContainer& view) {
    ReadProperties(view);
    void* out = nullptr;
    int32_t children = 0;
    if (view.QueryInterface(hdcorvid::iid::kCorvidItem, &out) == result::kNoError) {
      auto* item = static_cast<hdcorvid::ICorvidItem*>(out);  // a new one: ours to release
      children = WalkChildren(*item);
      OpenIo(*item);
      item->Release();
    }
    hdcorvid::variants::SetProcessingResult(&view, children);
  }
};

// A counted subscriber doing Work; it lives in a block of the host's allocator and gives it
// back at its last Release.
template <class Work>
class CountedSubscriber final : public hdcorvid::IMessageSubscriber {
 public:
  explicit CountedSubscriber(zel::IAllocator* allocator) : allocator_(allocator) {}

  uint32_t ZEL_CALL AddRef() override { return ++references_; }

  uint32_t ZEL_CALL Release() override {
    const uint32_t count = --references_;
    if (count == 0) {
      zel::IAllocator* allocator = allocator_;
      this->~CountedSubscriber();
      allocator->Free(this);
      allocator->Release();
    }
    return count;
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid != zel::iid::kObject) {
      *out = nullptr;
      return result::kInterfaceNotSupported;
    }
    AddRef();
    *out = static_cast<zel::IObject*>(this);
    return result::kNoError;
  }

  // A Corvid thread, possibly several at once: Work keeps no state.
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey*,
                                          IPropertyContainer* view) override {
    Work::Process(*view);
    return result::kNoError;
  }

 private:
  ~CountedSubscriber() = default;

  std::atomic<uint32_t> references_{1};
  zel::IAllocator* const allocator_;  // counted reference
};

template <class Work>
zel::ResultCode Make(zel::IHostServices& services, hdcorvid::IMessageSubscriber** out) {
  zel::IObject* service = nullptr;
  const zel::ResultCode found = services.GetService(zel::iid::kAllocator, 0, &service);
  if (zel::Failed(found)) return found;
  auto* allocator = static_cast<zel::IAllocator*>(service);
  void* storage = allocator->Allocate(sizeof(CountedSubscriber<Work>));
  if (storage == nullptr) {
    allocator->Release();
    return result::kOutOfMemory;
  }
  *out = new (storage) CountedSubscriber<Work>(allocator);
  return result::kNoError;
}

}  // namespace

// Exports the undecorated name with every compiler: no .def file or linker option needed.
HDCORVID_EXPORT_CREATE_SUBSCRIBER;

extern "C" zel::ResultCode ZEL_CALL hdcorvidCreateSubscriber(uint32_t callerVersion,
                                                             zel::IHostServices* hostServices,
                                                             const char* name,
                                                             uint32_t* moduleVersion,
                                                             hdcorvid::IMessageSubscriber** out) {
  if (moduleVersion != nullptr) *moduleVersion = hdcorvid::kSubscriberModuleVersion;
  if (out == nullptr) return result::kInvalidArgument;
  *out = nullptr;
  if (callerVersion != hdcorvid::kSubscriberModuleVersion) return result::kInvalidVersion;
  if (hostServices == nullptr || name == nullptr) return result::kInvalidArgument;
  if (strcmp(name, "leaf-reader") == 0) return Make<LeafReader>(*hostServices, out);
  if (strcmp(name, "object-walker") == 0) return Make<ObjectWalker>(*hostServices, out);
  return result::kNotFound;
}
