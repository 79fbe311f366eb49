// The hdcorvid plug-in as hosts and subscribers see it: exported entry points, class id,
// the plug-in's interfaces, subscribers and the message view. Self-contained: needs only
// <stdint.h>, <stddef.h> and the SDK headers beside it. No operation lets a C++ exception
// out; every one returns a result code (zel/rtl/error_handling/result_codes.h).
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

// What the class factory's CreateInstance(hostServices, iid, out) asks of the host:
// IAllocator and ITracer, required: a failed lookup gives its result (null: 0x80000040), untraced.
// ICorvidRootProvider, required: without it, or if GetRoot fails, 0x8000004B, traced at level 300.
// ICorvidIoAdapter, optional: looked up at each ICorvidItem::GetIo, never during creation.
// hostServices must stay usable until zelCanUnloadModule answers 0: the plug-in and items hold it.
// The Corvid calls made during creation and teardown are listed in corvid/corvid.h.
// A structured exception from the host or Corvid that passes through CreateInstance makes no
// plug-in: *out stays null, every reference, host block and Corvid object taken so far is
// given back and zelCanUnloadModule answers as before (what the raising call kept is its own).
// zelGetObjectFactory with another class id gives 0x80000043 "Not implemented", *out null.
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

// IPropertyContainer: the message view and its context properties, lent to a subscriber
// for one ProcessMessage call. Not counted: AddRef and Release return 1. Every operation:
// only on the thread of that call and only during it; never keep the pointer.
// QueryInterface of the view: 0 gives the view itself (borrowed), iid::kCorvidItem a new
// ICorvidItem with one reference that the caller owns and releases, anything else
// 0x80000042; of the context properties: always 0x80000043.
class ZEL_NOVTABLE IPropertyContainer : public zel::IObject {
 public:
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved3() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved4() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved5() = 0;
  // View only. name is NUL-terminated bytes; "ctx_properties" writes the borrowed context
  // properties (no reference added, valid as long as the view) to *out.
  virtual ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved7() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved8() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved9() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved10() = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved11() = 0;
  // View only. name "CorvidProcessingEventResult" with an Int32 value sets the result
  // returned to the sender (the last one set wins); value is read, never kept.
  virtual ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) = 0;
  // Context properties only. Stores the raw property as a ByteArray into the caller's value,
  // whose old content is destroyed first; the caller owns and destroys what it receives.
  virtual ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) = 0;
  // View: reads the field at a dotted path (NUL-terminated UTF-16) into the caller's value.
  // Context properties: the property of that name, value holding an Int32 selector on entry.
  // Either way the caller owns and destroys what value holds afterwards.
  // View: a segment before the last that names no nested structure gives 0, value untouched.
  // View: a message without data (dataSize not 0xFFFFFFFF) gives 0x8000004B, value untouched.
  virtual ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) = 0;
  // Returns 0x80000042 "Not supported".
  virtual ResultCode ZEL_CALL Reserved15() = 0;

 protected:
  ~IPropertyContainer() = default;
};

// Implemented by subscribers; the plug-in holds one reference from Subscribe to Unsubscribe.
class ZEL_NOVTABLE IMessageSubscriber : public zel::IObject {
 public:
  // A Corvid thread, possibly several at once. key and view are lent for the call only:
  // never keep them. Must not throw a C++ exception or let a structured exception escape,
  // and must not call Subscribe or Unsubscribe of the delivering plug-in: such a call answers
  // 0x8000004F at once and raises a runtime-check report (other plug-ins may be called).
  // Corvid may deliver again to the same plug-in from inside it (a nested delivery never
  // waits); the plug-in's last Release here takes effect when the outermost delivery ends.
  // Two waits still deadlock: waiting here for a delivery of the same plug-in on another
  // thread (once a writer queues, that delivery waits behind the writer, which waits for this
  // one), and waiting here for another thread that calls Subscribe or Unsubscribe on it.
  // On Windows "inside a delivery" is per fiber: a fiber this thread switches to here is not
  // inside it, so its Subscribe or Unsubscribe waits for this delivery (a deadlock), a nested
  // delivery on it waits behind a queued writer, and its last Release tears down at once.
  // The result is ignored.
  virtual ResultCode ZEL_CALL ProcessMessage(const MessageKey* key, IPropertyContainer* view) = 0;

 protected:
  ~IMessageSubscriber() = default;
};

// The plug-in's main interface. Counted like every module object. Its last Release tears it
// down: on a thread inside one of its deliveries once the outermost of them ends; on another
// thread while Corvid may still deliver it is unsafe, since only Corvid can stop deliveries.
class ZEL_NOVTABLE IMessageSubscription : public zel::IObject {
 public:
  // Any host thread. From inside a delivery of this plug-in on the calling thread: 0x8000004F
  // at once, nothing changed, with a runtime-check report. Adds one reference to subscriber
  // and copies the count keys; all or nothing; a subscriber already subscribed is refused.
  // After a structured exception from the subscriber's AddRef or Release or from Corvid has
  // passed through: not subscribed, the reference given back, the lock free; a class whose
  // RemoveMessageHandler raised may stay registered with Corvid, reaching no subscriber.
  virtual ResultCode ZEL_CALL Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                        const MessageKey* keys) = 0;
  // Any host thread. From inside a delivery of this plug-in on the calling thread: 0x8000004F
  // at once, nothing changed, with a runtime-check report. Removes every key of subscriber
  // and releases its reference; once it returns, no delivery reaches subscriber.
  // After a structured exception from Corvid or the subscriber's Release has passed through:
  // removed all the same (no delivery reaches subscriber, its reference given back), the lock
  // free; a class whose RemoveMessageHandler raised may stay registered with Corvid.
  virtual ResultCode ZEL_CALL Unsubscribe(IMessageSubscriber* subscriber) = 0;

 protected:
  ~IMessageSubscription() = default;
};

// The plug-in's second interface.
class ZEL_NOVTABLE IPluginSecondary : public zel::IObject {
 public:
  // Any thread. Ignores its argument and returns 0.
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
// Any thread. *out (null on entry) receives the class factory (IObjectFactory) for
// kPluginClassId with one reference that the caller owns.
zel::ResultCode ZEL_CALL zelGetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                             zel::IObject** out);
// Any thread. 0 when no factory, plug-in or wrapper of the module is alive (the host may
// unload it), 1 otherwise.
zel::ResultCode ZEL_CALL zelCanUnloadModule();
}
