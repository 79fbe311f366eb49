// What a subscriber sees of one message: the message view and its context properties.
// Both live on the delivering thread's stack for one delivery; neither is counted.
#pragma once

#include <stdint.h>

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "zel/interfaces.h"

namespace hdcorvid {

// Every entry the two objects do not offer answers 0x80000042.
class UnofferedEntries : public IPropertyContainer {
 public:
  uint32_t ZEL_CALL AddRef() noexcept override { return 1; }
  uint32_t ZEL_CALL Release() noexcept override { return 1; }
  ResultCode ZEL_CALL Reserved3() noexcept override;
  ResultCode ZEL_CALL Reserved4() noexcept override;
  ResultCode ZEL_CALL Reserved5() noexcept override;
  ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) noexcept override;
  ResultCode ZEL_CALL Reserved7() noexcept override;
  ResultCode ZEL_CALL Reserved8() noexcept override;
  ResultCode ZEL_CALL Reserved9() noexcept override;
  ResultCode ZEL_CALL Reserved10() noexcept override;
  ResultCode ZEL_CALL Reserved11() noexcept override;
  ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) noexcept override;
  ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) noexcept override;
  ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) noexcept override;
  ResultCode ZEL_CALL Reserved15() noexcept override;

 protected:
  UnofferedEntries() = default;
  ~UnofferedEntries() = default;
};

// Raw Corvid properties of the message's object, and the processing result.
class ContextProperties final : public UnofferedEntries {
 public:
  ContextProperties(corvid::CorvidObject* root, corvid::CorvidObject* messageObject) noexcept
      : root_(root), messageObject_(messageObject) {}

  // 0x80000043 for every id; out is untouched.
  ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override;
  // The property's bytes as a ByteArray; 0x8000004c when there is no message object or
  // Corvid fails. value is left as it was on every failure.
  ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) noexcept override;
  // value holds an Int32 on entry; name and that number are resolved by the root to a
  // property id, which is then read as by GetValueById.
  ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) noexcept override;

  int32_t result() const noexcept { return result_; }
  void set_result(int32_t result) noexcept { result_ = result; }

 private:
  ResultCode ReadProperty(uint32_t propertyId, zel::Variant& value);

  corvid::CorvidObject* root_;
  corvid::CorvidObject* messageObject_;
  int32_t result_ = 0;
};

class MessageView final : public UnofferedEntries {
 public:
  // messageObject and messageData may be null; nothing is counted or copied.
  MessageView(zel::IHostServices* hostServices, corvid::CorvidObject* messageObject,
              corvid::CorvidObject* root, const void* messageData) noexcept
      : hostServices_(hostServices),
        messageObject_(messageObject),
        root_(root),
        messageData_(messageData),
        context_(root, messageObject) {}
  MessageView(const MessageView&) = delete;
  MessageView& operator=(const MessageView&) = delete;

  // 0: the view itself. 0xcce97618: a new ICorvidItem wrapping a new object made by the
  // message object; the caller owns its one reference. Else 0x80000042, out untouched.
  ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) noexcept override;
  // "ctx_properties": the embedded context properties, borrowed. Else 0x8000004c.
  ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) noexcept override;
  // "CorvidProcessingEventResult" with an Int32 sets the processing result; any other
  // name gives 0x8000004b.
  ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) noexcept override;
  // Reads a field of the message data by dotted path.
  ResultCode ZEL_CALL GetValue(const zel::char16* path, zel::Variant* value) noexcept override;

  // The result dispatch returns to Corvid: 0 unless a subscriber set it, the last one wins.
  int32_t processing_result() const noexcept { return context_.result(); }

 private:
  ResultCode WrapMessageObject(void** out) noexcept;

  zel::IHostServices* hostServices_;
  corvid::CorvidObject* messageObject_;
  corvid::CorvidObject* root_;
  const void* messageData_;
  ContextProperties context_;
};

}  // namespace hdcorvid
