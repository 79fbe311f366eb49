// Clean on the scenario its author wrote (tests/workbench/scenarios/generated.txt) and faulty
// on the first real message that differs: FAULTY_TRUSTS names what it takes for granted.
//   1 count is there and an Int32: anything else is a null table it writes through
//   2 count can be negated by dividing it by -1: INT32_MIN faults
//   3 the message of id 2 comes with an object
//   4 that object has a child
//   5 only the ids 1 and 2 arrive: another one's handler is null
//   6 label fits a buffer of 256 units
//   7 payload holds a byte
//   8 the context property 0x10 is there
//   9 the object has at most 16 children, the size of its table
#include "faulty_module.h"
#include "hdcorvid/corvid_item.h"
#include "hdcorvid/variant_helpers.h"

namespace {

using hdcorvid::ICorvidItem;
using hdcorvid::ICorvidItemEnum;

// The write through a pointer that is not there, as the bug would make it.
void WriteThrough(volatile int* target) {
  *target = 1;
}

// The label copied into a buffer of kLabelUnits: a longer one is the write past it.
constexpr uint32_t kLabelUnits = 256;
constexpr unsigned kMostChildren = 16;

void ReadLabelAndPayload(hdcorvid::IPropertyContainer& view) {
  hdcorvid::VariantHolder label, payload;
  view.GetValue(ZEL_WIDE("label"), label.get());
  hdcorvid::variants::WideText text{};
  if (hdcorvid::variants::ViewWideString(label.get(), &text) && text.length > kLabelUnits &&
      FAULTY_TRUSTS == 6) {
    WriteThrough(nullptr);
  }
  view.GetValue(ZEL_WIDE("payload"), payload.get());
  hdcorvid::variants::ByteSpan bytes{};
  const bool isBytes = hdcorvid::variants::ViewByteArray(payload.get(), &bytes);
  if (FAULTY_TRUSTS == 7 && (!isBytes || bytes.length == 0)) WriteThrough(nullptr);
}

void ReadProperty(hdcorvid::IPropertyContainer& view) {
  void* found = nullptr;
  if (view.GetNamedObject(hdcorvid::kContextPropertiesName, &found) != zel::result::kNoError ||
      found == nullptr) {
    return;
  }
  auto* properties = static_cast<hdcorvid::IPropertyContainer*>(found);
  hdcorvid::VariantHolder value;
  const zel::ResultCode code = properties->GetValueById(0x10, value.get());  // borrowed: no Release
  if (FAULTY_TRUSTS == 8 && code != zel::result::kNoError) WriteThrough(nullptr);
}

int32_t ReadCount(hdcorvid::IPropertyContainer& view) {
  hdcorvid::VariantHolder value;
  view.GetValue(ZEL_WIDE("count"), value.get());
  int32_t count = 0;
  const bool isCount = hdcorvid::variants::ReadInt32(value.get(), &count);
  if (FAULTY_TRUSTS == 1 && !isCount) WriteThrough(nullptr);
  if (FAULTY_TRUSTS == 2) {
    volatile int32_t divisor = -1;
    count = count / divisor;
  }
  return count;
}

void WalkObject(hdcorvid::IPropertyContainer& view) {
  void* found = nullptr;
  view.QueryInterface(hdcorvid::iid::kCorvidItem, &found);
  ICorvidItem* item = static_cast<ICorvidItem*>(found);
  if (item == nullptr) {
    if (FAULTY_TRUSTS == 3) WriteThrough(nullptr);
    return;
  }
  ICorvidItemEnum* children = nullptr;
  if (item->GetEnumerator(&children) == zel::result::kNoError && children != nullptr) {
    unsigned count = 0;
    for (ICorvidItem* child = nullptr;
         children->Next(&child) == zel::result::kNoError && child != nullptr; child = nullptr) {
      child->Release();
      if (++count > kMostChildren && FAULTY_TRUSTS == 9) WriteThrough(nullptr);
    }
    if (count == 0 && FAULTY_TRUSTS == 4) WriteThrough(nullptr);
    children->Release();
  }
  item->Release();
}

class TrustsInput final : public faulty::Subscriber {
 public:
  zel::ResultCode ZEL_CALL ProcessMessage(const hdcorvid::MessageKey* key,
                                          hdcorvid::IPropertyContainer* view) override {
    // Its handler of any other id is missing from its table: null.
    if (FAULTY_TRUSTS == 5 && key->messageId != 1 && key->messageId != 2) WriteThrough(nullptr);
    if (key->messageId == 2) {
      WalkObject(*view);
      ReadProperty(*view);
    } else {
      ReadLabelAndPayload(*view);
      faulty::SetResult(*view, ReadCount(*view));
    }
    return zel::result::kNoError;
  }
};

}  // namespace

hdcorvid::IMessageSubscriber* faulty::MakeSubscriber(zel::IHostServices&) {
  return new TrustsInput();
}
