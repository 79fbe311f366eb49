/// @file
/// The hdcorvid plug-in as hosts and subscribers see it: exported entry points, class id,
/// the plug-in's interfaces, subscribers and the message view. Self-contained: needs only
/// <stdint.h>, <stddef.h> and the SDK headers beside it. No operation lets a C++ exception
/// out; every one returns a result code (zel/rtl/error_handling/result_codes.h).
///
/// Runtime-check reports: a call that breaks a rule of the interface raises the continuable
/// structured exception 0x42849FD0, which ends a host that does not continue it; install the
/// SDK's handler first (hdcorvid/runtime_check_report.h). Such operations carry
/// [runtime-check report]. The tags in square brackets are explained in zel/abi.h.
#pragma once

#include "hdcorvid/corvid_item.h"
#include "zel/abi.h"
#include "zel/interfaces.h"

namespace zel {
struct Variant;
}

/// The hdcorvid plug-in's interfaces, identifiers and helpers.
namespace hdcorvid {

using zel::InterfaceId;
using zel::ResultCode;

/// The plug-in's class id, for zelGetObjectFactory.
///
/// What the class factory's CreateInstance(hostServices, iid, out) asks of the host:
/// - IAllocator and ITracer, required: a failed lookup gives its result (a null service with
///   success: kUnexpected (0x80000040)), untraced;
/// - ICorvidRootProvider, required: without it, or if GetRoot fails, kUnspecifiedError
///   (0x8000004B), traced at level 300;
/// - ICorvidIoAdapter, optional: looked up at each ICorvidItem::GetIo, never during creation.
///
/// hostServices must stay usable until zelCanUnloadModule answers kNoError (0x00000000): the
/// plug-in and items hold it. The Corvid calls made during creation and teardown, and the
/// object each is made on, are listed in corvid/corvid.h.
///
/// A structured exception from the host or Corvid that passes through CreateInstance makes no
/// plug-in: *out stays null, every reference, host block and Corvid object taken so far is
/// given back and zelCanUnloadModule answers as before (what the raising call kept is its own).
constexpr uint32_t kPluginClassId = 0x7FDC049Fu;

/// The interface ids of the plug-in.
namespace iid {
constexpr InterfaceId kMessageSubscription = 0xBCAB3F48u;  ///< IMessageSubscription
constexpr InterfaceId kPluginSecondary = 0xA4EE2BE2u;      ///< IPluginSecondary
}  // namespace iid

/// Name of the message view's context properties (GetNamedObject).
constexpr const char kContextPropertiesName[] = "ctx_properties";
/// Name under which a subscriber sets the result returned to the sender (SetValue, Int32).
constexpr const char kProcessingResultName[] = "CorvidProcessingEventResult";

/// The key of a subscription and of a delivered message.
struct MessageKey {
  uint32_t messageClass;  ///< the Corvid message class
  uint32_t messageId;     ///< the message id within the class
};
static_assert(sizeof(MessageKey) == 8, "MessageKey is 8 bytes");

/// The message view and its context properties, lent to a subscriber for one ProcessMessage
/// call. Not counted: AddRef and Release return 1. Every operation [delivery thread]: only
/// on the thread of that call and only during it; never keep the pointer.
/// QueryInterface of the view: 0 gives the view itself (borrowed), iid::kCorvidItem a new
/// ICorvidItem with one reference that the caller owns and releases (kNotSupported
/// (0x80000042) when the message has no object of the wrappable kind, kUnspecifiedError
/// (0x8000004B) when Corvid refuses to make it), anything else kNotSupported (0x80000042);
/// of the context properties: always kNotImplemented (0x80000043).
class ZEL_NOVTABLE IPropertyContainer : public zel::IObject {
 public:
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved3() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved4() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved5() = 0;
  /// [delivery thread] [borrowed result] View only. name is NUL-terminated bytes;
  /// "ctx_properties" writes the context properties (no reference added, valid as long as
  /// the view) to *out: kNoError (0x00000000). Another name: kNotFound (0x8000004C); a null
  /// name or out: kInvalidArgument (0x80000046). The context properties: kNotSupported
  /// (0x80000042).
  virtual ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved7() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved8() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved9() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved10() = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved11() = 0;
  /// [delivery thread] [lent arguments] [runtime-check report] View only. name
  /// "CorvidProcessingEventResult" with an Int32 value sets the result returned to the sender
  /// (the last one set wins): kNoError (0x00000000); value is read, never kept. A value of
  /// another tag raises a runtime-check report and its first four bytes are taken. Another name:
  /// kUnspecifiedError (0x8000004B); a null value: kInvalidArgument (0x80000046). The context
  /// properties: kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) = 0;
  /// [delivery thread] [caller owns the result] [runtime-check report] Context properties
  /// only. Stores the raw property as a ByteArray into the caller's value, whose old content
  /// is destroyed first (an invalid tag there raises a runtime-check report): kNoError
  /// (0x00000000). A property Corvid cannot read, or a message without an object:
  /// kNotFound (0x8000004C), value untouched; a null value: kInvalidArgument (0x80000046);
  /// out of memory: kOutOfMemory (0x80000041). The view: kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) = 0;
  /// [delivery thread] [caller owns the result] [runtime-check report] Either way the caller
  /// owns and destroys what value holds afterwards; a null value gives kInvalidArgument
  /// (0x80000046); old content of an invalid tag raises a runtime-check report.
  /// View: reads the field at a dotted path (NUL-terminated UTF-16) into value: kNoError
  /// (0x00000000). A segment before the last that names no nested structure gives kNoError
  /// (0x00000000), value untouched. A message without data (dataSize not 0xFFFFFFFF), a null
  /// path, a last segment that names no field or a field the module cannot read give
  /// kUnspecifiedError (0x8000004B), value untouched; out of memory: kOutOfMemory
  /// (0x80000041).
  /// Context properties: the property of that name, value holding an Int32 selector on entry
  /// (another tag raises a runtime-check report), read as by GetValueById; a name Corvid does not
  /// resolve: kNotFound (0x8000004C).
  virtual ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) = 0;
  /// [delivery thread] Returns kNotSupported (0x80000042).
  virtual ResultCode ZEL_CALL Reserved15() = 0;

 protected:
  ~IPropertyContainer() = default;
};

/// Implemented by subscribers; the plug-in holds one reference from Subscribe to Unsubscribe.
class ZEL_NOVTABLE IMessageSubscriber : public zel::IObject {
 public:
  /// [Corvid thread] [lent arguments] Possibly on several threads at once. key and view are
  /// lent for the call only: never keep them. Must not throw a C++ exception or let a
  /// structured exception escape, and must not call Subscribe or Unsubscribe of the
  /// delivering plug-in: such a call answers kLocked (0x8000004F) at once and raises a
  /// runtime-check report, which ends a host that does not continue it (other plug-ins may
  /// be called). Corvid may deliver again to the same plug-in from inside it (a nested
  /// delivery never waits); the plug-in's last Release here takes effect when the outermost
  /// delivery ends. Two waits still deadlock: waiting here for a delivery of the same
  /// plug-in on another thread (once a writer queues, that delivery waits behind the writer,
  /// which waits for this one), and waiting here for another thread that calls Subscribe or
  /// Unsubscribe on it. On Windows "inside a delivery" is per fiber: a fiber this thread
  /// switches to here is not inside it, so its Subscribe or Unsubscribe waits for this
  /// delivery (a deadlock), a nested delivery on it waits behind a queued writer, and its last
  /// Release tears down at once. The result is ignored.
  virtual ResultCode ZEL_CALL ProcessMessage(const MessageKey* key, IPropertyContainer* view) = 0;

 protected:
  ~IMessageSubscriber() = default;
};

/// The plug-in's main interface. Counted like every module object. Its last Release tears it
/// down: on a thread inside one of its deliveries once the outermost of them ends; on another
/// thread while Corvid may still deliver it is unsafe, since only Corvid can stop deliveries.
class ZEL_NOVTABLE IMessageSubscription : public zel::IObject {
 public:
  /// [any thread] [not inside a delivery of this plug-in] [keeps a reference]
  /// [runtime-check report] Adds one reference to subscriber, kept until Unsubscribe, and
  /// copies the count keys; all or nothing: kNoError (0x00000000). A count of 0: kNoError
  /// (0x00000000) at once. A null subscriber or keys with a non-zero count: kInvalidArgument
  /// (0x80000046). A subscriber already subscribed, out of memory or Corvid refusing a class's
  /// handler: kUnspecifiedError (0x8000004B), nothing changed. From inside a delivery of this
  /// plug-in on the calling thread: kLocked (0x8000004F) at once, nothing changed, with a
  /// runtime-check report. After a structured exception from the subscriber's AddRef or
  /// Release or from Corvid has passed through: not subscribed, the reference given back, the
  /// lock free; a class whose RemoveMessageHandler raised may stay registered with Corvid,
  /// reaching no subscriber.
  virtual ResultCode ZEL_CALL Subscribe(IMessageSubscriber* subscriber, uint32_t count,
                                        const MessageKey* keys) = 0;
  /// [any thread] [not inside a delivery of this plug-in] [runtime-check report] Removes every
  /// key of subscriber and releases its reference; once it returns, no delivery reaches
  /// subscriber: kNoError (0x00000000). A subscriber not subscribed: kUnspecifiedError
  /// (0x8000004B). From inside a delivery of this plug-in on the calling thread: kLocked
  /// (0x8000004F) at once, nothing changed, with a runtime-check report.
  /// After a structured exception from Corvid or the subscriber's Release has passed through:
  /// removed all the same (no delivery reaches subscriber, its reference given back), the lock
  /// free; a class whose RemoveMessageHandler raised may stay registered with Corvid.
  virtual ResultCode ZEL_CALL Unsubscribe(IMessageSubscriber* subscriber) = 0;

 protected:
  ~IMessageSubscription() = default;
};

/// The plug-in's second interface.
class ZEL_NOVTABLE IPluginSecondary : public zel::IObject {
 public:
  /// [any thread] Ignores its argument and returns kNoError (0x00000000).
  virtual ResultCode ZEL_CALL SecondaryMethod(void* argument) = 0;

 protected:
  ~IPluginSecondary() = default;
};

/// zelGetObjectFactory, as GetProcAddress finds it (undecorated name).
/// [any thread] [caller owns the result]
typedef ResultCode(ZEL_CALL* GetObjectFactoryProc)(zel::IHostServices* hostServices,
                                                   uint32_t classId, zel::IObject** out);
/// zelCanUnloadModule, as GetProcAddress finds it (undecorated name). [any thread]
typedef ResultCode(ZEL_CALL* CanUnloadModuleProc)();

}  // namespace hdcorvid

extern "C" {
/// [any thread] [caller owns the result] *out (null on entry) receives the class factory
/// (IObjectFactory) for kPluginClassId with one reference that the caller owns: kNoError
/// (0x00000000). Another class id: kNotImplemented (0x80000043), *out null; a null out:
/// kInvalidArgument (0x80000046); no memory for the factory (ordinary heap): kOutOfMemory
/// (0x80000041). hostServices is never kept and only used to trace that failure (level 300,
/// through its ITracer): null is accepted and a factory returned. The host services that the
/// plug-in uses are those given to IObjectFactory::CreateInstance.
zel::ResultCode ZEL_CALL zelGetObjectFactory(zel::IHostServices* hostServices, uint32_t classId,
                                             zel::IObject** out);
/// [any thread] kNoError (0x00000000) when no factory, plug-in or wrapper of the module is
/// alive (the host may unload it), kFalse (0x00000001) otherwise.
zel::ResultCode ZEL_CALL zelCanUnloadModule();
}
