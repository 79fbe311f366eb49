#include "access/message_view.h"

#include <string.h>

#include <utility>

#include "access/field_access.h"
#include "access/variant_values.h"
#include "bridge/corvid_calls.h"
#include "module/boundary.h"
#include "wrappers/corvid_wrappers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid {
namespace {

namespace result = zel::result;

}  // namespace

ResultCode ZEL_CALL UnofferedEntries::Reserved3() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved4() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved5() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::GetNamedObject(const char*, void**) noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved7() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved8() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved9() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved10() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved11() noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::SetValue(const char*, const zel::Variant*) noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::GetValueById(uint32_t, zel::Variant*) noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::GetValue(const zel::char16*, zel::Variant*) noexcept {
  return result::kNotSupported;
}
ResultCode ZEL_CALL UnofferedEntries::Reserved15() noexcept {
  return result::kNotSupported;
}

ResultCode ZEL_CALL ContextProperties::QueryInterface(zel::InterfaceId, void**) noexcept {
  return result::kNotImplemented;
}

ResultCode ZEL_CALL ContextProperties::GetValueById(uint32_t propertyId,
                                                    zel::Variant* value) noexcept {
  if (value == nullptr) return result::kInvalidArgument;
  if (messageObject_ == nullptr) return result::kNotFound;
  return AtBoundary([&] { return ReadProperty(propertyId, *value); }, MappedResult{});
}

ResultCode ZEL_CALL ContextProperties::GetValue(const zel::char16* name,
                                                zel::Variant* value) noexcept {
  if (value == nullptr) return result::kInvalidArgument;
  if (messageObject_ == nullptr) return result::kNotFound;
  uint32_t selector = static_cast<uint32_t>(Int32Of(*value));
  uint32_t propertyId = 0;
  if (corvid_calls::ResolvePropertyId(root_, &propertyId, name, selector) < 0) {
    return result::kNotFound;
  }
  return AtBoundary([&] { return ReadProperty(propertyId, *value); }, MappedResult{});
}

// The buffer keeps the size the first call reported, whatever the second writes back.
ResultCode ContextProperties::ReadProperty(uint32_t propertyId, zel::Variant& value) {
  uint32_t size = 0;
  // A null buffer of length 0 asks for the size alone.
  if (corvid_calls::ReadPropertyBytes(messageObject_, &size, propertyId, nullptr, 0) < 0) {
    return result::kNotFound;
  }
  ByteVector bytes;
  // A property of size 0 skips the second call and succeeds with an empty ByteArray.
  if (size != 0) {
    // Must precede data(), which is null until a block exists. If the first call reports 16 and
    // the second 12, all 16 bytes are still stored.
    bytes.Resize(size);
    if (corvid_calls::ReadPropertyBytes(messageObject_, &size, propertyId, bytes.data(),
                                        bytes.size()) < 0) {
      return result::kNotFound;
    }
  }
  // The first touch of value, reached only after both reads succeeded, which is why failures leave
  // it as it was. The block is handed over by swapping, not copied.
  StoreByteArray(value, bytes);
  return result::kNoError;
}

ResultCode ZEL_CALL MessageView::QueryInterface(zel::InterfaceId iid, void** out) noexcept {
  if (out == nullptr) return result::kInvalidArgument;
  // No reference is added for the returned pointer: AddRef and Release on the view count nothing,
  // so it is good only as long as the view itself.
  if (iid == zel::iid::kObject) {
    *out = static_cast<IPropertyContainer*>(this);
    return result::kNoError;
  }
  if (iid == iid::kCorvidItem) return WrapMessageObject(out);
  return result::kNotSupported;
}

// Each call wraps a new object that the message object makes; the wrapper owns it. Both are
// held by guards until handed out: a structured exception from the host or Corvid on the way
// disposes of the object and releases the wrapper.
ResultCode MessageView::WrapMessageObject(void** out) noexcept {
  if (messageObject_ == nullptr) return result::kNotSupported;
  if (corvid_calls::ReadUInt32Property(messageObject_, corvid::kObjectKindProperty) !=
      corvid::kWrappableObjectKind) {
    return result::kNotSupported;
  }
  GuardedCorvidObject holder(std::in_place);
  if (corvid_calls::CreateRelatedObject(messageObject_, holder.held().out()) < 0) {
    return result::kUnspecifiedError;
  }
  zel::Guard<CorvidItemWrapper*, zel::ReleaseIt> wrapper(nullptr);
  ResultCode created = CreateItemWrapper(hostServices_, &wrapper.held());
  if (zel::Failed(created)) return created;
  corvid::CorvidObject* related =
      corvid_calls::QueryRelatedObject(messageObject_, corvid::kRelatedIoSelector);
  wrapper.held()->Attach(holder.held().Detach(), true, related);
  *out = static_cast<ICorvidItem*>(std::exchange(wrapper.held(), nullptr));
  return result::kNoError;
}

ResultCode ZEL_CALL MessageView::GetNamedObject(const char* name, void** out) noexcept {
  if (out == nullptr || name == nullptr) return result::kInvalidArgument;
  // The comparison is exact, case included. The pointer handed out refers to a member of this view
  // and must not outlive it.
  if (strcmp(name, kContextPropertiesName) != 0) return result::kNotFound;
  *out = static_cast<IPropertyContainer*>(&context_);
  return result::kNoError;
}

ResultCode ZEL_CALL MessageView::SetValue(const char* name, const zel::Variant* value) noexcept {
  // The name is judged before the value, so an unknown name with a null value gives
  // kUnspecifiedError, not kInvalidArgument. The substitution keeps a null name away from strcmp,
  // which requires a real string.
  if (strcmp(name == nullptr ? "" : name, kProcessingResultName) != 0) {
    return result::kUnspecifiedError;
  }
  if (value == nullptr) return result::kInvalidArgument;
  // Stored in the context properties, the same place processing_result() reads from.
  context_.set_result(Int32Of(*value));
  return result::kNoError;
}

ResultCode ZEL_CALL MessageView::GetValue(const zel::char16* path, zel::Variant* value) noexcept {
  // Needs no AtBoundary, because ReadFieldByPath is noexcept, maps its own exceptions and checks
  // its pointers for null, messageData_ included.
  return ReadFieldByPath(root_, messageData_, path, value);
}

}  // namespace hdcorvid
