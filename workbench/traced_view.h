// Stand-ins that the workbench hands a module subscriber in place of the module's message
// view, its context properties and the items and enumerators made through them. Each forwards
// every call to the module's object and records it with its result; the view refuses a
// processing result that is no Int32, and a stand-in whose object is gone (the view after its
// delivery, an item after its last Release) answers without forwarding and reports the use.
// Stand-ins stay allocated to the end of the run, so such a late call is caught, not a crash.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hdcorvid/corvid_item.h"
#include "hdcorvid/plugin.h"
#include "hdcorvid/variant.h"

namespace workbench {

// What the workbench checks in a module subscriber.
enum class Check {
  kCreation,             // hdcorvidCreateSubscriber failed or broke its contract
  kReferences,           // the subscriber's count is not back where it started
  kHostBlocks,           // blocks of the host allocator stayed outstanding
  kRuntimeChecks,        // the module raised runtime-check reports during a call
  kStructuredException,  // a structured exception left ProcessMessage (Windows)
  kCppException,         // a C++ exception left ProcessMessage
  kResultType,           // a processing result that is no Int32
  kLateView,             // the view or its context properties used after their delivery
  kLateItem,             // an item or enumerator used after its last Release
  kKeptItem,             // an item or enumerator never released
  kKeptIo,               // an IO object from GetIo never released
  kVariantContent,       // Variant content never destroyed, destroyed twice or written after
  kKeptKey,              // the message key read after its delivery
  kNeverDestroyed,       // the count did not reach 0 at the last Release
  kObjectRules,          // QueryInterface broke the object rules
  kServiceReferences,    // references to lent services kept or given back too often
  kSubscriptionLeft,     // a subscription through the lent plug-in left at the end
  kOverReleased,         // the view or the context properties released beyond its references
  kPluginInDelivery,     // Subscribe or Unsubscribe from inside ProcessMessage
  kStackOverflow,        // a stack overflow in ProcessMessage
  // State a call left changed (workbench/process_state.h):
  kX87Control,         // the x87 control word
  kMxcsr,              // MXCSR's control bits
  kThreadPriority,     // the delivering thread's priority
  kExceptionFilter,    // the unhandled-exception filter (the crash signals' handlers on Linux)
  kCurrentDirectory,   // the process's current directory
  kErrorMode,          // the process's or the thread's error mode
  kComApartment,       // COM initialised on the delivering thread and left so, or uninitialised
  kLocale,             // the thread's locale or the C runtime's
  kFailureReturned,    // warning: ProcessMessage returned a failure, which the module ignores
  kSlow,               // warning: ProcessMessage took longer than --slow-ms
  kInitialReferences,  // warning: created with a count other than one
};

// True for the checks that are warnings (problems under --strict).
bool IsWarning(Check check);

// A fault of a module subscriber: what begins with what it concerns, "the delivery of line 12
// (33, 1): ...".
struct Finding {
  size_t subscriber;
  Check check;
  std::string what;
};

class TracedContainer;

// One ProcessMessage call of a module subscriber.
struct CallRecord {
  CallRecord(size_t subscriber, size_t message, unsigned repeat, unsigned thread,
             std::string delivery)
      : subscriber(subscriber),
        message(message),
        repeat(repeat),
        thread(thread),
        delivery(std::move(delivery)) {}

  const size_t subscriber;  // index among the run's module subscribers
  const size_t message;     // index into the scenario's messages
  const unsigned repeat, thread;
  const std::string delivery;        // "the delivery of line 12 (33, 1)[, repeat R][, thread T]"
  std::vector<std::string> steps;    // with tracing: the calls made through stand-ins
  std::optional<int32_t> resultSet;  // the last processing result the module accepted
  zel::ResultCode returned = 0;
  std::string abandonedBy;  // the exception that ended ProcessMessage, if one did
  double milliseconds = 0;
  std::atomic<int> runtimeCheckReports{0};
  std::atomic<int64_t> standInNanoseconds{0};  // spent in the workbench's own stand-ins
  unsigned items = 0, enumerators = 0;         // stand-ins made during the call, for their labels
  std::unique_ptr<TracedContainer> view;
};

class TracedItem;
class TracedEnumerator;
class TracedIo;
class VariantCustody;

// What the stand-ins of a run share: whether calls are traced, the findings not yet taken,
// the item and enumerator stand-ins, and the calls made outside any ProcessMessage.
class TraceBook {
 public:
  explicit TraceBook(bool tracing);
  TraceBook(const TraceBook&) = delete;
  TraceBook& operator=(const TraceBook&) = delete;
  ~TraceBook();

  bool tracing() const { return tracing_; }

  // The call whose ProcessMessage runs on this thread, if any.
  static CallRecord* CurrentCall();
  // Makes call the thread's current one for the object's lifetime.
  class CallScope {
   public:
    explicit CallScope(CallRecord& call);
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope();

   private:
    CallRecord* previous_;
  };

  // A traced call: into the current call's steps, else among the calls outside.
  void Step(std::string text);
  void Find(size_t subscriber, Check check, std::string what);
  std::vector<Finding> TakeFindings();
  std::vector<std::string> TakeOutsideSteps();

  // A stand-in for an object the module handed out during home (one reference).
  hdcorvid::ICorvidItem* NewItem(CallRecord& home, hdcorvid::ICorvidItem* real);
  hdcorvid::ICorvidItemEnum* NewEnumerator(CallRecord& home, hdcorvid::ICorvidItemEnum* real);
  // A stand-in for the host's IO object that an item's GetIo gave during home.
  zel::IObject* NewIo(CallRecord& home, const std::string& from, zel::IObject* real);
  // Releases every item, enumerator and IO object the subscribers never gave back, with a
  // finding each.
  void ReleaseLeftovers();

  // Where the content of Variants read through the stand-ins goes; null: left as it is.
  void SetCustody(VariantCustody* custody) { custody_ = custody; }
  VariantCustody* custody() const { return custody_; }

 private:
  std::string NextLabel(bool item);

  const bool tracing_;
  std::mutex mutex_;
  std::vector<Finding> findings_;
  std::vector<std::string> outsideSteps_;
  std::vector<std::unique_ptr<TracedItem>> items_;
  std::vector<std::unique_ptr<TracedEnumerator>> enumerators_;
  std::vector<std::unique_ptr<TracedIo>> ios_;
  VariantCustody* custody_ = nullptr;
  unsigned outsideItems_ = 0, outsideEnumerators_ = 0;
};

// The view (kView) or its context properties (kContext) for one call.
class TracedContainer final : public hdcorvid::IPropertyContainer {
 public:
  enum class Role { kView, kContext };

  TracedContainer(TraceBook& book, CallRecord& home, Role role, hdcorvid::IPropertyContainer* real);
  TracedContainer(const TracedContainer&) = delete;
  TracedContainer& operator=(const TracedContainer&) = delete;
  ~TracedContainer() = default;

  // The delivery is over: neither this nor its context properties forwards any more.
  void End();

  uint32_t ZEL_CALL AddRef() override;
  uint32_t ZEL_CALL Release() override;
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;
  zel::ResultCode ZEL_CALL Reserved3() override;
  zel::ResultCode ZEL_CALL Reserved4() override;
  zel::ResultCode ZEL_CALL Reserved5() override;
  zel::ResultCode ZEL_CALL GetNamedObject(const char* name, void** out) override;
  zel::ResultCode ZEL_CALL Reserved7() override;
  zel::ResultCode ZEL_CALL Reserved8() override;
  zel::ResultCode ZEL_CALL Reserved9() override;
  zel::ResultCode ZEL_CALL Reserved10() override;
  zel::ResultCode ZEL_CALL Reserved11() override;
  zel::ResultCode ZEL_CALL SetValue(const char* name, const zel::Variant* value) override;
  zel::ResultCode ZEL_CALL GetValueById(uint32_t propertyId, zel::Variant* value) override;
  zel::ResultCode ZEL_CALL GetValue(const zel::char16* name, zel::Variant* value) override;
  zel::ResultCode ZEL_CALL Reserved15() override;

 private:
  // False, with a finding and a step, when the call must not reach the module's object.
  bool Usable(const std::string& operation);
  uint32_t ReleasedTooOften();
  typedef zel::ResultCode (ZEL_CALL IPropertyContainer::*ReservedEntry)();
  zel::ResultCode Reserved(const char* operation, ReservedEntry entry);
  void Step(const std::string& operation, zel::ResultCode code, const std::string& detail = "");
  std::string Operation(const std::string& text) const;
  zel::ResultCode SetProcessingResult(const zel::Variant& value);
  void TakeOver(const std::string& operation, zel::ResultCode code, zel::Variant* value);

  TraceBook& book_;
  CallRecord& home_;
  const Role role_;
  hdcorvid::IPropertyContainer* real_;
  const std::thread::id thread_;  // the delivering thread
  std::atomic<bool> ended_{false};
  std::unique_ptr<TracedContainer> context_;  // the view's, made at its first GetNamedObject
  std::atomic<int32_t> taken_{0};             // references the subscriber took
};

// "Int32 5", "Int64 0x5", "Empty", "null", or only the kind of a value the caller built
// ("a WideString"): what a subscriber passes in is shown without reading what it points to.
std::string DescribeInput(const zel::Variant* value);

}  // namespace workbench
