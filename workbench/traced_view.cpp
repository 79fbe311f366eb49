#include "workbench/traced_view.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "client/subscriber_variant.h"
#include "scenario/report.h"
#include "sim/counted.h"
#include "workbench/variant_custody.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {

using namespace client;
using namespace scenarios;
namespace {

namespace result = zel::result;
namespace tag = zel::variant_tag;

// One per thread, null outside a delivery; CallScope puts the former value back, so a call made
// inside another is told apart.
thread_local CallRecord* currentCall = nullptr;

std::string HexWord(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
  return text;
}

// A NUL-terminated UTF-16 text as the demo prints it, or null.
std::string Quoted16(const zel::char16* text) {
  if (text == nullptr) return "null";
  size_t length = 0;
  while (text[length] != 0) ++length;
  return "\"" + EscapedText(text, length) + "\"";
}

// Printable ASCII as it is, any other byte as \xHH; or null.
std::string QuotedNarrow(const char* text) {
  if (text == nullptr) return "null";
  std::string quoted = "\"";
  for (const char* at = text; *at != '\0'; ++at) {
    const unsigned char byte = static_cast<unsigned char>(*at);
    // A quote or backslash is escaped too, so the end of the text stays clear: a"b is shown as
    // "a\x22b".
    if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') {
      quoted += static_cast<char>(byte);
    } else {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      quoted += escaped;
    }
  }
  return quoted + "\"";
}

// What a read left in the caller's Variant: "unchanged" when every byte is as before.
std::string Outcome(const zel::Variant* value, const zel::Variant& before) {
  if (value == nullptr) return "no Variant";
  // A read that writes back the very same bytes counts as unchanged too.
  if (memcmp(value, &before, sizeof before) == 0) return "unchanged";
  return DescribeVariant(*value);
}

zel::Variant Snapshot(const zel::Variant* value) {
  zel::Variant copy{};
  if (value != nullptr) memcpy(&copy, value, sizeof copy);
  return copy;
}

std::string Joined(const std::string& operation, zel::ResultCode code, const std::string& detail) {
  return operation + ": " + Described(code) + (detail.empty() ? "" : ", " + detail);
}

// Where a late call came from, for its finding.
std::string During() {
  // The call running now, which may be a later delivery than the one the object came from.
  CallRecord* call = TraceBook::CurrentCall();
  return call != nullptr ? "during " + call->delivery : "outside any delivery";
}

// The time a stand-in call spends on the workbench's own work (recording, tracing, taking
// over content), counted into the call it serves so that ProcessMessage's time leaves it out;
// the forwarded call to the module's object is the subscriber's.
class StandInTime {
 public:
  StandInTime() : call_(TraceBook::CurrentCall()), start_(Clock::now()) {}
  StandInTime(const StandInTime&) = delete;
  StandInTime& operator=(const StandInTime&) = delete;
  // The call gets the lifetime of this object less the forwarded part: 50 microseconds in all with
  // 40 in the module's object add 10. Outside a delivery there is nothing to charge.
  ~StandInTime() {
    if (call_ == nullptr) return;
    const auto spent = Clock::now() - start_ - forwarded_;
    call_->standInNanoseconds +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
  }

  template <class Call>
  auto Forward(Call call) -> decltype(call()) {
    const auto start = Clock::now();
    // The destructor of add runs after call() has its result, and also when call() throws, so the
    // span is counted either way and the result can be returned directly.
    struct Add {
      Clock::duration& total;
      Clock::time_point start;
      ~Add() { total += Clock::now() - start; }
    } add{forwarded_, start};
    return call();
  }

 private:
  typedef std::chrono::steady_clock Clock;
  CallRecord* const call_;
  const Clock::time_point start_;
  Clock::duration forwarded_{0};
};

}  // namespace

bool IsWarning(Check check) {
  return check == Check::kFailureReturned || check == Check::kSlow ||
         check == Check::kInitialReferences;
}

// Names the kind without reading what a pointer in the Variant leads to; only values held in the
// Variant itself are printed.
std::string DescribeInput(const zel::Variant* value) {
  if (value == nullptr) return "null";
  switch (value->tag) {
    case tag::kEmpty:
    case tag::kInt32:
    case tag::kInt64:
      return DescribeVariant(*value);
    case tag::kByteArray:
      return "a ByteArray";
    case tag::kWideString:
      return "a WideString";
    case tag::kString:
      return "a String";
    case tag::kObject:
      return "an Object";
    case tag::kBoxed:
      return "a Boxed value";
    default: {
      char text[24];
      snprintf(text, sizeof text, "tag 0x%04x", static_cast<unsigned>(value->tag));
      return text;
    }
  }
}

// The counted stand-ins share their bookkeeping: the module's count as last returned, and
// whether the last Release came.
class CountedStandIn {
 public:
  CountedStandIn(TraceBook& book, CallRecord& home, std::string label)
      : book_(book), home_(home), label_(std::move(label)) {}

  const std::string& label() const { return label_; }

  // False, with a finding and a step, once the last Release came.
  bool Usable(const std::string& operation) {
    // After the last Release the module's object may be gone, so callers must ask this before they
    // touch real.
    if (!released_.load()) return true;
    book_.Find(home_.subscriber, Check::kLateItem,
               home_.delivery + ": " + label_ + ", which it obtained there, was used after its " +
                   "last Release (" + operation + ", " + During() + "); the workbench answered " +
                   Described(result::kInvalidState) +
                   ": keep a reference for as long as you use an item or enumerator");
    if (book_.tracing()) {
      book_.Step(Joined(label_ + " " + operation + " after its last Release", result::kInvalidState,
                        "not forwarded"));
    }
    return false;
  }

  void Counted(const char* operation, uint32_t count) {
    references_.store(count);
    if (count == 0) released_.store(true);
    if (book_.tracing()) book_.Step(label_ + " " + operation + ": " + std::to_string(count));
  }

  void Step(const std::string& operation, zel::ResultCode code, const std::string& detail = "") {
    if (book_.tracing()) book_.Step(Joined(label_ + " " + operation, code, detail));
  }

  // The references the subscriber still holds, given back to the module's object.
  template <class Interface>
  void ReleaseLeftover(Interface* real, const char* kind) {
    if (released_.load()) return;
    const uint32_t held = references_.load();
    book_.Find(home_.subscriber, Check::kKeptItem,
               home_.delivery + ": " + label_ + " (" + kind + "), which it obtained there, was " +
                   "never released (" + std::to_string(held) +
                   " reference(s) left); the workbench released it: Release every item and "
                   "enumerator you obtain");
    // Stops at the first 0, even before held Releases are made, as the object is then destroyed;
    // held caps the loop in case the module keeps references of its own.
    for (uint32_t i = 0; i < held && real->Release() != 0; ++i) {
    }
    released_.store(true);
  }

  TraceBook& book() { return book_; }
  CallRecord& home() { return home_; }
  // For a reference that a QueryInterface gave, where the module returns no count to store.
  void Referenced() { ++references_; }

 private:
  TraceBook& book_;
  CallRecord& home_;
  const std::string label_;
  // Starts at 1 for the reference the module gave along with the object.
  std::atomic<uint32_t> references_{1};
  std::atomic<bool> released_{false};
};

// The IObject operations of a counted stand-in for real, the module's Interface: each is
// forwarded and traced, and refused once the last Release came.
template <class Interface>
class TracedCounted : public Interface {
 public:
  TracedCounted(TraceBook& book, CallRecord& home, std::string label, Interface* real)
      : standIn_(book, home, std::move(label)), real_(real) {}

  const std::string& label() const { return standIn_.label(); }

  uint32_t ZEL_CALL AddRef() override {
    return Counted("AddRef", [&] { return real_->AddRef(); });
  }

  uint32_t ZEL_CALL Release() override {
    return Counted("Release", [&] { return real_->Release(); });
  }

  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    StandInTime time;
    const std::string operation = "QueryInterface(" + HexWord(iid) + ")";
    if (!standIn_.Usable(operation)) return result::kInvalidState;
    const zel::ResultCode code = time.Forward([&] { return real_->QueryInterface(iid, out); });
    std::string detail;
    if (zel::Succeeded(code) && out != nullptr && *out == static_cast<void*>(real_)) {
      *out = static_cast<Interface*>(this);
      standIn_.Referenced();
      detail = "itself";
    }
    standIn_.Step(operation, code, detail);
    return code;
  }

 protected:
  ~TracedCounted() = default;

  // An operation whose only output is its result.
  template <class Call>
  zel::ResultCode Forwarded(const char* operation, Call call) {
    StandInTime time;
    if (!standIn_.Usable(operation)) return result::kInvalidState;
    const zel::ResultCode code = time.Forward(call);
    standIn_.Step(operation, code);
    return code;
  }

  CountedStandIn standIn_;
  Interface* const real_;

 private:
  template <class Call>
  uint32_t Counted(const char* operation, Call call) {
    // Nothing is forwarded after the last Release; 0 is answered, the count the subscriber already
    // saw.
    StandInTime time;
    if (!standIn_.Usable(operation)) return 0;
    const uint32_t count = time.Forward(call);
    standIn_.Counted(operation, count);
    return count;
  }
};

class TracedItem final : public TracedCounted<hdcorvid::ICorvidItem> {
 public:
  TracedItem(TraceBook& book, CallRecord& home, std::string label, hdcorvid::ICorvidItem* real)
      : TracedCounted(book, home, std::move(label), real) {}

  zel::ResultCode ZEL_CALL GetEnumerator(hdcorvid::ICorvidItemEnum** out) override {
    StandInTime time;
    if (!standIn_.Usable("GetEnumerator")) return result::kInvalidState;
    const zel::ResultCode code = time.Forward([&] { return real_->GetEnumerator(out); });
    std::string detail = "null";
    // The pointer is wrapped whatever the result code says, so a real enumerator does not get out
    // beside an error.
    if (out != nullptr && *out != nullptr) {
      *out = standIn_.book().NewEnumerator(standIn_.home(), *out);
      detail = LabelOf(*out);
    }
    standIn_.Step("GetEnumerator", code, detail);
    return code;
  }

  zel::ResultCode ZEL_CALL GetIo(zel::IObject** out) override {
    StandInTime time;
    if (!standIn_.Usable("GetIo")) return result::kInvalidState;
    const zel::ResultCode code = time.Forward([&] { return real_->GetIo(out); });
    // The item's label goes along, because an IO object has no number of its own in the findings.
    if (out != nullptr && *out != nullptr) {
      *out = standIn_.book().NewIo(standIn_.home(), standIn_.label(), *out);
    }
    standIn_.Step("GetIo", code,
                  out != nullptr && *out != nullptr ? "the host's IO object" : "null");
    return code;
  }

  zel::ResultCode ZEL_CALL Reserved5() override {
    return Forwarded("Reserved5", [&] { return real_->Reserved5(); });
  }

  zel::ResultCode ZEL_CALL Reserved6() override {
    return Forwarded("Reserved6", [&] { return real_->Reserved6(); });
  }

  void ReleaseLeftover() { standIn_.ReleaseLeftover(real_, "an ICorvidItem"); }

  // Defined after TracedEnumerator, whose complete type the cast needs.
  static std::string LabelOf(hdcorvid::ICorvidItemEnum* enumerator);
};

class TracedEnumerator final : public TracedCounted<hdcorvid::ICorvidItemEnum> {
 public:
  TracedEnumerator(TraceBook& book, CallRecord& home, std::string label,
                   hdcorvid::ICorvidItemEnum* real)
      : TracedCounted(book, home, std::move(label), real) {}

  zel::ResultCode ZEL_CALL Reset() override {
    return Forwarded("Reset", [&] { return real_->Reset(); });
  }

  zel::ResultCode ZEL_CALL Next(hdcorvid::ICorvidItem** out) override {
    StandInTime time;
    if (!standIn_.Usable("Next")) return result::kInvalidState;
    const zel::ResultCode code = time.Forward([&] { return real_->Next(out); });
    std::string detail = "null";
    if (out != nullptr && *out != nullptr) {
      auto* item = static_cast<TracedItem*>(standIn_.book().NewItem(standIn_.home(), *out));
      *out = item;
      detail = item->label();
    }
    standIn_.Step("Next", code, detail);
    return code;
  }

  zel::ResultCode ZEL_CALL Reserved5() override {
    return Forwarded("Reserved5", [&] { return real_->Reserved5(); });
  }

  void ReleaseLeftover() { standIn_.ReleaseLeftover(real_, "an ICorvidItemEnum"); }
};

std::string TracedItem::LabelOf(hdcorvid::ICorvidItemEnum* enumerator) {
  return static_cast<TracedEnumerator*>(enumerator)->label();
}

// The host's IO object as a subscriber holds it: counted here, released to the host's object
// at the last Release; QueryInterface of 0 gives itself.
class TracedIo final : public sim::CountedStandIn<zel::IObject, TracedIo> {
 public:
  TracedIo(TraceBook& book, CallRecord& home, std::string from, zel::IObject* real)
      : book_(book), home_(home), from_(std::move(from)), real_(real) {}

  void ReleaseLeftover() {
    // Taking the count to 0 here makes a Release that still comes later fall below it and be found
    // as one too many.
    const int32_t held = references_.exchange(0);
    if (held <= 0) return;
    book_.Find(home_.subscriber, Check::kKeptIo,
               home_.delivery + ": the IO object that " + from_ + "'s GetIo gave there was " +
                   "never released (" + std::to_string(held) +
                   " reference(s) left); the workbench released it: GetIo gives one reference, "
                   "Release it");
    // One Release, however many are held: the subscriber's extra AddRefs were counted only here
    // and never reached real_.
    real_->Release();
  }

 private:
  friend sim::CountedStandIn<zel::IObject, TracedIo>;

  uint32_t TakeReference() { return static_cast<uint32_t>(++references_); }
  uint32_t DropReference() {
    // GetIo and one AddRef make 2; two Releases bring 1 and 0, and 0 gives the host's reference
    // back. A third brings -1, which is found and answered as 0, and is not forwarded.
    const int32_t count = --references_;
    if (count == 0) real_->Release();
    if (count < 0) {
      book_.Find(home_.subscriber, Check::kKeptIo,
                 home_.delivery + ": the IO object of " + from_ +
                     "'s GetIo was released once too often (" + During() +
                     "): GetIo gives one reference, release it once");
    }
    return static_cast<uint32_t>(count < 0 ? 0 : count);
  }
  // Once released for good, even interface 0 is refused.
  zel::ResultCode Answer(zel::InterfaceId iid) const {
    // The interface is tested before the count, so an unknown one gets the same answer before and
    // after release.
    if (iid != zel::iid::kObject) return result::kInterfaceNotSupported;
    return references_.load() <= 0 ? result::kInvalidState : result::kNoError;
  }

  TraceBook& book_;
  CallRecord& home_;
  const std::string from_;
  zel::IObject* const real_;
  std::atomic<int32_t> references_{1};
};

// Without tracing the steps are left out, but findings are still recorded.
TraceBook::TraceBook(bool tracing) : tracing_(tracing) {}

TraceBook::~TraceBook() = default;

CallRecord* TraceBook::CurrentCall() {
  return currentCall;
}

TraceBook::CallScope::CallScope(CallRecord& call) : previous_(currentCall) {
  currentCall = &call;
}

TraceBook::CallScope::~CallScope() {
  currentCall = previous_;
}

void TraceBook::Step(std::string text) {
  // Steps from outside any call share one list between threads and take the mutex; a running
  // call's record is reached through the thread's own pointer and does without.
  if (currentCall != nullptr) {
    currentCall->steps.push_back(std::move(text));
    return;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  outsideSteps_.push_back(std::move(text));
}

void TraceBook::Find(size_t subscriber, Check check, std::string what) {
  std::lock_guard<std::mutex> hold(mutex_);
  findings_.push_back({subscriber, check, std::move(what)});
}

std::vector<Finding> TraceBook::TakeFindings() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Moved out under the lock, so each finding is handed over once and the book goes on with an
  // empty list.
  return std::move(findings_);
}

std::vector<std::string> TraceBook::TakeOutsideSteps() {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::move(outsideSteps_);
}

// "item 2": numbered within the current call, so that equal calls read the same.
std::string TraceBook::NextLabel(bool item) {
  unsigned number;
  if (currentCall != nullptr) {
    // Items and enumerators count apart, from 1: an enumerator met after two items is "enumerator
    // 1".
    number = ++(item ? currentCall->items : currentCall->enumerators);
  } else {
    std::lock_guard<std::mutex> hold(mutex_);
    number = ++(item ? outsideItems_ : outsideEnumerators_);
  }
  return (item ? "item " : "enumerator ") + std::to_string(number);
}

hdcorvid::ICorvidItem* TraceBook::NewItem(CallRecord& home, hdcorvid::ICorvidItem* real) {
  // Made before the lock is taken: outside a call NextLabel locks mutex_ itself, and a std::mutex
  // must not be locked twice by one thread.
  auto item = std::make_unique<TracedItem>(*this, home, NextLabel(true), real);
  std::lock_guard<std::mutex> hold(mutex_);
  items_.push_back(std::move(item));
  return items_.back().get();
}

hdcorvid::ICorvidItemEnum* TraceBook::NewEnumerator(CallRecord& home,
                                                    hdcorvid::ICorvidItemEnum* real) {
  auto enumerator = std::make_unique<TracedEnumerator>(*this, home, NextLabel(false), real);
  std::lock_guard<std::mutex> hold(mutex_);
  enumerators_.push_back(std::move(enumerator));
  return enumerators_.back().get();
}

zel::IObject* TraceBook::NewIo(CallRecord& home, const std::string& from, zel::IObject* real) {
  auto io = std::make_unique<TracedIo>(*this, home, from, real);
  std::lock_guard<std::mutex> hold(mutex_);
  ios_.push_back(std::move(io));
  return ios_.back().get();
}

void TraceBook::ReleaseLeftovers() {
  std::vector<TracedEnumerator*> enumerators;
  std::vector<TracedItem*> items;
  std::vector<TracedIo*> ios;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const auto& enumerator : enumerators_) enumerators.push_back(enumerator.get());
    for (const auto& item : items_) items.push_back(item.get());
    for (const auto& io : ios_) ios.push_back(io.get());
  }
  // Outside the lock, because ReleaseLeftover records findings through Find, which takes the same
  // mutex. IO objects and enumerators go before the items, from which GetIo and GetEnumerator
  // obtained them.
  for (TracedIo* io : ios) io->ReleaseLeftover();
  for (TracedEnumerator* enumerator : enumerators) enumerator->ReleaseLeftover();
  for (TracedItem* item : items) item->ReleaseLeftover();
}

TracedContainer::TracedContainer(TraceBook& book, CallRecord& home, Role role,
                                 hdcorvid::IPropertyContainer* real)
    : book_(book), home_(home), role_(role), real_(real), thread_(std::this_thread::get_id()) {}

void TracedContainer::End() {
  ended_.store(true);
  // The context properties are lent through the view, so their time ends with it; there are none
  // if the subscriber never asked.
  if (context_) context_->End();
}

std::string TracedContainer::Operation(const std::string& text) const {
  return role_ == Role::kContext ? "ctx_properties " + text : text;
}

bool TracedContainer::Usable(const std::string& operation) {
  // Read once, so that the test and the words below agree even if End comes in between. Ended is
  // named first when both rules are broken.
  const bool ended = ended_.load();
  if (!ended && std::this_thread::get_id() == thread_) return true;
  const char* what = role_ == Role::kView ? "the view" : "the context properties";
  const std::string when =
      ended ? "after that delivery ended (" + During() + ")" : "on another thread than its own";
  book_.Find(home_.subscriber, Check::kLateView,
             home_.delivery + ": " + what + " of that delivery was used " + when + ": " +
                 Operation(operation) + "; the workbench answered " +
                 Described(result::kInvalidState) +
                 ": the view and its context properties are lent for the call, on its thread; "
                 "copy what you need before ProcessMessage returns");
  if (book_.tracing()) {
    book_.Step(Joined(Operation(operation) + " through " + what + " of " + home_.delivery,
                      result::kInvalidState, "not forwarded"));
  }
  return false;
}

// A Release beyond the references the subscriber took would take one of its lender's: not
// forwarded; the count answered is the one the lender's reference keeps.
uint32_t TracedContainer::ReleasedTooOften() {
  // Undoes the decrement made in Release. After AddRef, Release, Release, taken_ goes 1, 0, -1 and
  // back to 0, so a further surplus Release is found again.
  ++taken_;
  const char* what = role_ == Role::kView ? "the view" : "the context properties";
  book_.Find(home_.subscriber, Check::kOverReleased,
             home_.delivery + ": it released " + what +
                 " more often than it took a reference (a Release without its AddRef): a lent "
                 "object's own reference is its lender's; the workbench did not pass that "
                 "Release on");
  if (book_.tracing()) book_.Step(Operation("Release") + ": more than it took, not forwarded");
  return 1;
}

void TracedContainer::Step(const std::string& operation, zel::ResultCode code,
                           const std::string& detail) {
  if (book_.tracing()) book_.Step(Joined(Operation(operation), code, detail));
}

uint32_t ZEL_CALL TracedContainer::AddRef() {
  StandInTime time;
  if (!Usable("AddRef")) return 1;
  ++taken_;
  const uint32_t count = time.Forward([&] { return real_->AddRef(); });
  if (book_.tracing()) book_.Step(Operation("AddRef: ") + std::to_string(count));
  return count;
}

uint32_t ZEL_CALL TracedContainer::Release() {
  StandInTime time;
  if (!Usable("Release")) return 1;
  // taken_ holds only the subscriber's own references, so falling below 0 shows a Release that has
  // no AddRef or QueryInterface behind it.
  if (--taken_ < 0) return ReleasedTooOften();
  const uint32_t count = time.Forward([&] { return real_->Release(); });
  if (book_.tracing()) book_.Step(Operation("Release: ") + std::to_string(count));
  return count;
}

zel::ResultCode ZEL_CALL TracedContainer::QueryInterface(zel::InterfaceId iid, void** out) {
  StandInTime time;
  const std::string operation = "QueryInterface(" + HexWord(iid) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  const zel::ResultCode code = time.Forward([&] { return real_->QueryInterface(iid, out); });
  std::string detail;
  if (zel::Succeeded(code) && out != nullptr && *out != nullptr) {
    if (*out == static_cast<void*>(real_)) {
      *out = static_cast<hdcorvid::IPropertyContainer*>(this);
      // A QueryInterface that gives the object itself takes a reference, which a later Release
      // must find counted.
      ++taken_;
      detail = "itself";
    } else if (iid == hdcorvid::iid::kCorvidItem) {
      // The view is also the way to its item: the pointer is wrapped like one from Next, and *out
      // gets the ICorvidItem pointer a caller of this iid expects.
      auto* item =
          static_cast<TracedItem*>(book_.NewItem(home_, static_cast<hdcorvid::ICorvidItem*>(*out)));
      *out = static_cast<hdcorvid::ICorvidItem*>(item);
      detail = item->label();
    }
  }
  Step(operation, code, detail);
  return code;
}

zel::ResultCode TracedContainer::Reserved(const char* operation, ReservedEntry entry) {
  StandInTime time;
  if (!Usable(operation)) return result::kInvalidState;
  // The member pointer names an interface method, and the call through real_ reaches the module's
  // override, not this class's.
  const zel::ResultCode code = time.Forward([&] { return (real_->*entry)(); });
  Step(operation, code);
  return code;
}

zel::ResultCode ZEL_CALL TracedContainer::Reserved3() {
  return Reserved("Reserved3", &IPropertyContainer::Reserved3);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved4() {
  return Reserved("Reserved4", &IPropertyContainer::Reserved4);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved5() {
  return Reserved("Reserved5", &IPropertyContainer::Reserved5);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved7() {
  return Reserved("Reserved7", &IPropertyContainer::Reserved7);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved8() {
  return Reserved("Reserved8", &IPropertyContainer::Reserved8);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved9() {
  return Reserved("Reserved9", &IPropertyContainer::Reserved9);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved10() {
  return Reserved("Reserved10", &IPropertyContainer::Reserved10);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved11() {
  return Reserved("Reserved11", &IPropertyContainer::Reserved11);
}
zel::ResultCode ZEL_CALL TracedContainer::Reserved15() {
  return Reserved("Reserved15", &IPropertyContainer::Reserved15);
}

zel::ResultCode ZEL_CALL TracedContainer::GetNamedObject(const char* name, void** out) {
  StandInTime time;
  const std::string operation = "GetNamedObject(" + QuotedNarrow(name) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  const zel::ResultCode code = time.Forward([&] { return real_->GetNamedObject(name, out); });
  std::string detail;
  // Only the view does this; an object got through the context properties is passed on as it is.
  if (role_ == Role::kView && zel::Succeeded(code) && out != nullptr && *out != nullptr) {
    // Made on the first call and given again on later ones, so that taken_ counts over the whole
    // delivery and End finds it. No reference is added, as the object is lent.
    if (!context_) {
      context_ = std::make_unique<TracedContainer>(
          book_, home_, Role::kContext, static_cast<hdcorvid::IPropertyContainer*>(*out));
    }
    *out = static_cast<hdcorvid::IPropertyContainer*>(context_.get());
    detail = "the context properties";
  }
  Step(operation, code, detail);
  return code;
}

// The module reads any Variant as an Int32 here (after a runtime-check report); the
// workbench refuses what is no Int32, so that the subscriber sees the mistake.
zel::ResultCode TracedContainer::SetProcessingResult(const zel::Variant& value) {
  StandInTime time;
  const std::string operation = "SetValue(" + QuotedNarrow(hdcorvid::kProcessingResultName) + ", " +
                                DescribeInput(&value) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  if (value.tag != tag::kInt32) {
    book_.Find(home_.subscriber, Check::kResultType,
               home_.delivery + ": " + operation + " was refused with " +
                   Described(result::kInvalidType) + ": the processing result is an Int32");
    Step(operation, result::kInvalidType, "refused by the workbench");
    return result::kInvalidType;
  }
  const zel::ResultCode code =
      time.Forward([&] { return real_->SetValue(hdcorvid::kProcessingResultName, &value); });
  // Noted only on success, so resultSet keeps the last value the module accepted.
  if (zel::Succeeded(code)) {
    int32_t number;
    memcpy(&number, value.value, sizeof number);
    home_.resultSet = number;
  }
  Step(operation, code);
  return code;
}

void TracedContainer::TakeOver(const std::string& operation, zel::ResultCode code,
                               zel::Variant* value) {
  // Only a successful read hands over content; without custody the content stays as the module
  // made it.
  if (zel::Succeeded(code) && book_.custody() != nullptr) {
    book_.custody()->TakeOver(home_, operation, value);
  }
}

zel::ResultCode ZEL_CALL TracedContainer::SetValue(const char* name, const zel::Variant* value) {
  // Tested before any StandInTime exists: two of them alive at once would charge the same span to
  // the call twice. The null tests keep strcmp from a null name, and the context properties take
  // the plain way below.
  if (role_ == Role::kView && name != nullptr && value != nullptr &&
      strcmp(name, hdcorvid::kProcessingResultName) == 0) {
    return SetProcessingResult(*value);  // which takes its own time
  }
  StandInTime time;
  const std::string operation =
      "SetValue(" + QuotedNarrow(name) + ", " + DescribeInput(value) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  const zel::ResultCode code = time.Forward([&] { return real_->SetValue(name, value); });
  Step(operation, code);
  return code;
}

zel::ResultCode ZEL_CALL TracedContainer::GetValueById(uint32_t propertyId, zel::Variant* value) {
  StandInTime time;
  const std::string operation = "GetValueById(" + HexWord(propertyId) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  // Taken before the call, since the module writes into the same Variant that Outcome compares.
  const zel::Variant before = Snapshot(value);
  const zel::ResultCode code = time.Forward([&] { return real_->GetValueById(propertyId, value); });
  // The description is skipped without tracing, when Step would drop it.
  Step(operation, code, book_.tracing() ? Outcome(value, before) : "");
  // After Step, so that the trace describes the Variant as the module left it.
  TakeOver(operation, code, value);
  return code;
}

zel::ResultCode ZEL_CALL TracedContainer::GetValue(const zel::char16* name, zel::Variant* value) {
  StandInTime time;
  // The context form also shows the Variant going in; it must be described before the call
  // overwrites it.
  const std::string operation =
      role_ == Role::kContext ? "GetValue(" + Quoted16(name) + ", " + DescribeInput(value) + ")"
                              : "GetValue(" + Quoted16(name) + ")";
  if (!Usable(operation)) return result::kInvalidState;
  const zel::Variant before = Snapshot(value);
  const zel::ResultCode code = time.Forward([&] { return real_->GetValue(name, value); });
  Step(operation, code, book_.tracing() ? Outcome(value, before) : "");
  // Step adds the "ctx_properties" prefix itself, TakeOver does not, so it is added here.
  TakeOver(Operation(operation), code, value);
  return code;
}

}  // namespace workbench
