// The hdcorvid plug-in as hosts and subscribers see it: exported entry points,
// class id, the plug-in's interfaces, subscribers, the message view and the Corvid
// item wrappers. Self-contained (with the zel headers beside it).
#pragma once

#include "hdcorvid/corvid_item.h"
#include "zel/abi.h"
#include "zel/interfaces.h"

namespace zel {
struct Variant;
}

namespace hdcorvid {

using zel::InterfaceId;
using zel::ResultCode;

constexpr uint32_t kPluginClassId = 0x7FDC049Fu;

namespace iid {
constexpr InterfaceId kMessageSubscription = 0xBCAB3F48u;
constexpr InterfaceId kPluginSecondary = 0xA4EE2BE2u;
}  // namespace iid

// Name of the message view's context properties (GetNamedObject).
constexpr const char kContextPropertiesName[] = "ctx_properties";
// Name under which a subscriber sets the result returned to the sender (SetValue, Int32).
constexpr const char kProcessingResultName[] = "CorvidProcessingEventResult";

struct MessageKey {
  uint32_t messageClass;
  uint32_t messageId;
};
static_assert(sizeof(MessageKey) == 8, "MessageKey is 8 bytes");

// IPropertyContainer: the message view and its context properties. Not counted:
// AddRef and Release return 1. Valid only during the ProcessMessage call that received it.
class IPropertyContainer : public zel::IObject {
 public:
  virtual ResultCode ZEL_CALL Reserved3() = 0;
  virtual ResultCode ZEL_CALL Reserved4() = 0;
  virtual ResultCode ZEL_CALL Reserved5() = 0;
  // name: NUL-terminated bytes. *out receives a borrowed object (no reference added).
  virtual ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) = 0;
  virtual ResultCode ZEL_CALL Reserved7() = 0;
  virtual ResultCode ZEL_CALL Reserved8() = 0;
  virtual ResultCode ZEL_CALL Reserved9() = 0;
  virtual ResultCode ZEL_CALL Reserved10() = 0;
  virtual ResultCode ZEL_CALL Reserved11() = 0;
  // name: NUL-terminated bytes. value is read, never kept.
  virtual ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) = 0;
  // value is the caller's; its old content is destroyed when a new one is stored.
  virtual ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) = 0;
  // name: NUL-terminated UTF-16. value is the caller's, read and written.
  virtual ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) = 0;
  virtual ResultCode ZEL_CALL Reserved15() = 0;

 protected:
  ~IPropertyContainer() = default;
};

// Implemented by subscribers.
class IMessageSubscriber : public zel::IObject {
 public:
  // Corvid thread, possibly several at once. key and view live only during the call;
  // must not call Subscribe or Unsubscribe. The result is ignored.
  virtual ResultCode ZEL_CALL ProcessMessage(const MessageKey* key, IPropertyContainer* view) = 0;

 protected:
  ~IMessageSubscriber() = default;
};

// The plug-in's main interface.
class IMessageSubscription : public zel::IObject {
 public:
  // Any thread but a delivering one. Adds a reference to subscriber; keys are copied.
  virtual ResultCode ZEL_CALL Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                        const MessageKey* keys) = 0;
  // Any thread but a delivering one. No delivery reaches subscriber after it returns.
  virtual ResultCode ZEL_CALL Unsubscribe(IMessageSubscriber* subscriber) = 0;

 protected:
  ~IMessageSubscription() = default;
};

// The plug-in's second interface.
class IPluginSecondary : public zel::IObject {
 public:
  // Ignores its argument and returns 0.
  virtual ResultCode ZEL_CALL SecondaryMethod(void* argument) = 0;

 protected:
  ~IPluginSecondary() = default;
};

// Exported entry points (undecorated names).
typedef ResultCode(ZEL_CALL* GetObjectFactoryProc)(zel::IHostServices* hostServices,
                                                   uint32_t classId, zel::IObject** out);
typedef ResultCode(ZEL_CALL* CanUnloadModuleProc)();

}  // namespace hdcorvid

extern "C" {
// Any thread. *out receives the class factory (IObjectFactory) for kPluginClassId.
zel::ResultCode ZEL_CALL zelGetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                             zel::IObject** out);
// Any thread. 0 when no object of the module is alive, 1 otherwise.
zel::ResultCode ZEL_CALL zelCanUnloadModule();
}
