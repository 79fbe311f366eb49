// A correct subscriber module that does a lot, for the workbench's clean runs under every
// option: three subscribers over several keys that read every leaf type by path (nested ones
// too), the context properties by id and by name, walk the message's item and its children
// with their IO objects, and use the host's allocator and tracer. Built with mingw g++ and
// in MSVC mode; uses nothing of a C++ runtime beyond <atomic>, <new> and <string.h>.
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
namespace variants = hdcorvid::variants;
using hdcorvid::IPropertyContainer;
using hdcorvid::VariantHolder;

// Every read: a number that changes with what was read, so that the result shows it.
struct Sum {
  uint32_t value = 0;
  void Add(int32_t more) { value = value * 31u + static_cast<uint32_t>(more); }
};

void AddRead(Sum& sum, const zel::Variant& value) {
  int32_t int32 = 0;
  int64_t int64 = 0;
  variants::WideText text{};
  variants::ByteSpan bytes{};
  if (variants::ReadInt32(&value, &int32)) sum.Add(int32);
  if (variants::ReadInt64(&value, &int64)) sum.Add(static_cast<int32_t>(int64 ^ (int64 >> 32)));
  if (variants::ViewWideString(&value, &text)) {
    for (uint32_t i = 0; i < text.length; ++i) sum.Add(text.characters[i]);
  }
  if (variants::ViewByteArray(&value, &bytes)) {
    for (uint32_t i = 0; i < bytes.length; ++i) sum.Add(bytes.bytes[i]);
  }
}

const zel::char16* const kPaths[] = {
    ZEL_WIDE("flags"),         ZEL_WIDE("raw"),
    ZEL_WIDE("station"),       ZEL_WIDE("celsius"),
    ZEL_WIDE("stamp"),         ZEL_WIDE("counter"),
    ZEL_WIDE("unit"),          ZEL_WIDE("serial"),
    ZEL_WIDE("label"),         ZEL_WIDE("place.altitude"),
    ZEL_WIDE("place.name"),    ZEL_WIDE("place.spot.depth"),
    ZEL_WIDE("0x4"),           ZEL_WIDE("missing"),
    ZEL_WIDE("place.missing"),
};

// Every field by path, one holder reused: each read destroys what the one before left.
struct Reader {
  static void Process(IPropertyContainer& view, zel::IHostServices&) {
    Sum sum;
    VariantHolder value;
    for (const zel::char16* path : kPaths) {
      if (view.GetValue(path, value.Reset()) == result::kNoError) AddRead(sum, value.value());
    }
    // One Variant reused without destroying in between, as the module allows: it destroys
    // the old content first, or assigns a text in place (through the allocator the old one
    // names when the new one is longer).
    zel::Variant reused{};
    view.GetValue(ZEL_WIDE("place.name"), &reused);
    view.GetValue(ZEL_WIDE("label"), &reused);
    view.GetValue(ZEL_WIDE("raw"), &reused);
    AddRead(sum, reused);
    variants::Destroy(&reused);
    variants::SetProcessingResult(&view, static_cast<int32_t>(sum.value & 0xffff));
  }
};

int32_t WalkChildren(hdcorvid::ICorvidItem& item) {
  hdcorvid::ICorvidItemEnum* children = nullptr;
  if (item.GetEnumerator(&children) != result::kNoError || children == nullptr) return 0;
  int32_t count = 0;
  for (int pass = 0; pass < 2; ++pass) {  // twice, the second time after Reset
    hdcorvid::ICorvidItem* child = nullptr;
    while (children->Next(&child) == result::kNoError && child != nullptr) {
      ++count;
      zel::IObject* io = nullptr;
      if (child->GetIo(&io) == result::kNoError && io != nullptr) io->Release();
      child->Release();
      child = nullptr;
    }
    children->Reset();
  }
  children->Release();
  return count;
}

// The raw properties by id and by name, then the item and its children.
struct Walker {
  static void Process(IPropertyContainer& view, zel::IHostServices&) {
    Sum sum;
    void* out = nullptr;
    if (view.GetNamedObject(hdcorvid::kContextPropertiesName, &out) == result::kNoError) {
      auto* context = static_cast<IPropertyContainer*>(out);  // borrowed
      VariantHolder summary;
      if (context->GetValueById(0x30000001u, summary.Reset()) == result::kNoError) {
        AddRead(sum, summary.value());
      }
      VariantHolder sender(1);
      if (context->GetValue(ZEL_WIDE("Sender"), sender.get()) == result::kNoError) {
        AddRead(sum, sender.value());
      }
    }
    out = nullptr;
    if (view.QueryInterface(hdcorvid::iid::kCorvidItem, &out) == result::kNoError) {
      auto* item = static_cast<hdcorvid::ICorvidItem*>(out);  // ours to release
      sum.Add(WalkChildren(*item));
      item->Release();
    }
    variants::SetProcessingResult(&view, static_cast<int32_t>(sum.value & 0xffff));
  }
};

// Scratch space from the host's allocator and one trace record in every delivery.
struct Recorder {
  static void Process(IPropertyContainer& view, zel::IHostServices& services) {
    zel::IObject* found = nullptr;
    if (services.GetService(zel::iid::kAllocator, 0, &found) == result::kNoError) {
      auto* allocator = static_cast<zel::IAllocator*>(found);
      void* scratch = allocator->Allocate(64);
      if (scratch != nullptr) memset(scratch, 0, 64);
      allocator->Free(scratch);
      allocator->Release();
    }
    found = nullptr;
    if (services.GetService(zel::iid::kTracer, 0, &found) == result::kNoError) {
      auto* tracer = static_cast<zel::ITracer*>(found);
      char* buffer = nullptr;
      static const char kText[] = "recorder: a delivery";
      if (tracer->ReserveRecordBuffer(700, &buffer, sizeof kText - 1) == 0 && buffer != nullptr) {
        memcpy(buffer, kText, sizeof kText - 1);
        tracer->CommitRecord(buffer, sizeof kText - 1);
      }
      tracer->Release();
    }
    VariantHolder celsius;
    int32_t value = 0;
    if (view.GetValue(ZEL_WIDE("celsius"), celsius.Reset()) == result::kNoError) {
      variants::ReadInt32(celsius.get(), &value);
    }
    // Wraps as the bits do: a celsius near INT32_MAX must not overflow.
    variants::SetProcessingResult(&view,
                                  static_cast<int32_t>(static_cast<uint32_t>(value) + 1000u));
  }
};

// A counted subscriber doing Work, in a block of the host's allocator, holding the host
// services it was lent for the deliveries.
template <class Work>
class CountedSubscriber final : public hdcorvid::IMessageSubscriber {
 public:
  CountedSubscriber(zel::IAllocator* allocator, zel::IHostServices* services)
      : allocator_(allocator), services_(services) {
    services_->AddRef();
  }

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
    Work::Process(*view, *services_);
    return result::kNoError;
  }

 private:
  ~CountedSubscriber() { services_->Release(); }

  std::atomic<uint32_t> references_{1};
  zel::IAllocator* const allocator_;    // counted reference
  zel::IHostServices* const services_;  // counted reference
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
  *out = new (storage) CountedSubscriber<Work>(allocator, &services);
  return result::kNoError;
}

}  // namespace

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
  if (strcmp(name, "reader") == 0) return Make<Reader>(*hostServices, out);
  if (strcmp(name, "walker") == 0) return Make<Walker>(*hostServices, out);
  if (strcmp(name, "recorder") == 0) return Make<Recorder>(*hostServices, out);
  return result::kNotFound;
}
