// A host that loads hdcorvid through its two exports, as a real host does, and reports
// what the module did with the simulated host and Corvid. Exits non-zero when anything
// is off.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "corvid/corvid.h"
#include "demo/subscriber_variant.h"
#include "hdcorvid/corvid_item.h"
#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/result_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

namespace result = zel::result;

constexpr uint32_t kRuntimeCheckCode = 0x42849FD0u;

// Atomic because the handler below runs on whichever thread raised the exception. The handler is
// compiled on Windows only, so elsewhere the count stays 0.
std::atomic<int> runtimeCheckReports{0};
// Raised by Expect; main turns a count other than 0 into exit code 1.
int problems = 0;

#if defined(_WIN32)
// Other exceptions go on to the next handler untouched. One with the runtime-check code is counted
// and then continued, so the code that raised it carries on after the raise instead of ending the
// program.
LONG CALLBACK CountRuntimeCheck(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != kRuntimeCheckCode) return EXCEPTION_CONTINUE_SEARCH;
  ++runtimeCheckReports;
  return EXCEPTION_CONTINUE_EXECUTION;
}
#endif

std::string Hex(zel::ResultCode code) {
  char text[16];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

// A failed check is printed and counted but does not stop the run. Callers that go on to use a
// pointer must therefore test it themselves, as they do after CreateInstance and QueryInterface.
void Expect(bool condition, const std::string& what) {
  if (condition) return;
  ++problems;
  printf("PROBLEM: %s\n", what.c_str());
}

// The code with the framework's text for it: "0x8000004c (Not found)". The texts are ASCII.
std::string Described(zel::ResultCode code) {
  std::string text = Hex(code) + " (";
  zel::wstring_t wide = zel::GetResultCodeText(code);
  for (uint32_t i = 0; i < wide.size(); ++i) text += static_cast<char>(wide[i]);
  return text + ")";
}

void ExpectResult(const char* operation, zel::ResultCode actual, zel::ResultCode expected) {
  printf("%s: %s\n", operation, Described(actual).c_str());
  Expect(actual == expected, std::string(operation) + " should give " + Described(expected));
}

// Prints the Corvid calls made since the last report and forgets them.
void ReportCorvidCalls(sim::Host& host, const char* when) {
  std::vector<std::string> calls = host.corvid.Calls();
  printf("Corvid calls %s:%s\n", when, calls.empty() ? " none" : "");
  for (const std::string& call : calls) printf("  %s\n", call.c_str());
  host.corvid.ClearCalls();
}

void ReportTraceLines(const sim::Host& host) {
  std::vector<sim::TraceLine> lines = host.tracer.Lines();
  printf("Trace lines received by the host:%s\n", lines.empty() ? " none" : "");
  for (const sim::TraceLine& line : lines) printf("  [%d] %s\n", line.level, line.text.c_str());
}

// The scenarios call this last, after their own Release calls, since a reference still held would
// show up here as an imbalance.
void ReportBalance(sim::Host& host) {
  std::string why;
  bool balanced = host.Balanced(&why);
  printf("Host allocator: %lld blocks outstanding; host objects %s\n",
         static_cast<long long>(host.allocator.OutstandingBlocks()),
         balanced ? "balanced" : "NOT balanced");
  Expect(balanced, "the simulated host is not balanced: " + why);
}

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Corvid property ids of the demo's message objects; they mean something to Corvid only.
constexpr uint32_t kSummaryProperty = 0x30000001u;
constexpr uint32_t kSenderProperty = 0x30000002u;
// Deliveries never gives this property to the message object, so reading it must end in kNotFound.
constexpr uint32_t kAbsentProperty = 0x30000009u;
// With the name "Sender", what the root's ResolvePropertyId turns into kSenderProperty.
constexpr uint32_t kSenderSelector = 1;

std::vector<uint8_t> SummaryBytes() {
  return {0xde, 0xad, 0xbe, 0xef};
}
std::vector<uint8_t> SenderBytes() {
  return {'a', 'l', 'i', 'c', 'e'};
}

std::string KeyText(const MessageKey& key) {
  return "(" + std::to_string(key.messageClass) + ", " + std::to_string(key.messageId) + ")";
}

// One step a subscriber took through the view: "  who: operation: 0x... (text)[, detail]".
void ExpectStep(const std::string& who, const std::string& operation, zel::ResultCode actual,
                zel::ResultCode expected, const std::string& detail = "") {
  printf("  %s: %s: %s%s%s\n", who.c_str(), operation.c_str(), Described(actual).c_str(),
         detail.empty() ? "" : ", ", detail.c_str());
  Expect(actual == expected, who + ": " + operation + " should give " + Described(expected));
}

template <class Interface>
void ReleaseAndShow(const std::string& who, const std::string& what, zel::RefPtr<Interface>& held) {
  // Detach empties held before the Release, so the RefPtr's destructor does not release a second
  // time. held must not be null, and it must be the last reference, because a count other than 0
  // is reported as a problem.
  uint32_t count = held.Detach()->Release();
  printf("  %s: Release of %s: %u\n", who.c_str(), what.c_str(), count);
  Expect(count == 0, who + ": the last Release of " + what + " should return 0");
}

// A subscriber that sets the processing result to *value, or sets nothing when it is empty.
sim::RecordingSubscriber::Action SetsResult(const char* who, const std::optional<int32_t>& value) {
  // value is captured by reference, not copied: Deliveries changes the optional between deliveries
  // and the same subscriber follows it. The optional must outlive the returned action, and a
  // temporary passed here would leave it dangling. who is kept as a bare pointer, which suits the
  // string literals passed in.
  return [who, &value](const MessageKey& key, IPropertyContainer* view) {
    printf("  %s: ProcessMessage%s%s\n", who, KeyText(key).c_str(),
           value ? "" : ", sets no result");
    if (!value) return;
    demo::SubscriberVariant number(*value);
    ExpectStep(who, "SetValue(\"CorvidProcessingEventResult\", " + number.Describe() + ")",
               view->SetValue(hdcorvid::kProcessingResultName, number.get()), result::kNoError);
  };
}

// The Variant after a property read, against the expected result and bytes; an expected
// failure leaves the Variant as it was (Empty here).
void ExpectRead(const std::string& operation, zel::ResultCode actual,
                const demo::SubscriberVariant& value, zel::ResultCode expected,
                const std::vector<uint8_t>& expectedBytes) {
  // The read is an argument of this call and value comes by reference, so Describe shows the
  // Variant as the read left it.
  ExpectStep("reader", operation, actual, expected, "Variant " + value.Describe());
  const zel::VariantTag expectedTag =
      expected == result::kNoError ? zel::variant_tag::kByteArray : zel::variant_tag::kEmpty;
  // Bytes gives an empty vector for any tag but ByteArray, so an expected failure has to be paired
  // with empty expectedBytes. With kNotFound and {}, the check passes only if the tag is still
  // Empty.
  Expect(value.tag() == expectedTag && value.Bytes() == expectedBytes,
         "reader: " + operation + " left an unexpected Variant");
}

// Reads raw properties of the message's Corvid object through the context properties.
void ReadContextProperties(IPropertyContainer* view) {
  void* out = nullptr;
  ExpectStep("reader", "GetNamedObject(\"ctx_properties\")",
             view->GetNamedObject(hdcorvid::kContextPropertiesName, &out), result::kNoError);
  auto* properties = static_cast<IPropertyContainer*>(out);
  // ExpectStep has only recorded a failure, so the null has to be caught here before the reads.
  // The pointer is used within this call and is not released here, unlike the objects the browser
  // obtains.
  if (properties == nullptr) return;
  char operation[64];
  {
    // The inner scope gives this read a Variant of its own, which starts Empty and has its content
    // freed before the next read begins.
    demo::SubscriberVariant summary;
    snprintf(operation, sizeof operation, "GetValueById(0x%08x)", kSummaryProperty);
    ExpectRead(operation, properties->GetValueById(kSummaryProperty, summary.get()), summary,
               result::kNoError, SummaryBytes());
  }
  {
    demo::SubscriberVariant absent;
    snprintf(operation, sizeof operation, "GetValueById(0x%08x)", kAbsentProperty);
    ExpectRead(std::string(operation) + ", a property the object lacks",
               properties->GetValueById(kAbsentProperty, absent.get()), absent, result::kNotFound,
               {});
  }
  {
    // The same Variant carries the selector in and the value out: it enters GetValue as Int32 1
    // and must come back as a ByteArray with the five bytes of "alice".
    demo::SubscriberVariant sender(static_cast<int32_t>(kSenderSelector));
    // Built before the read, which overwrites the selector that Describe prints here.
    const std::string operation = "GetValue(\"Sender\", " + sender.Describe() + ")";
    ExpectRead(operation, properties->GetValue(ZEL_WIDE("Sender"), sender.get()), sender,
               result::kNoError, SenderBytes());
  }
}

// The last name in after that is not in before; "none" when there is none.
std::string NewestObject(const std::vector<std::string>& before,
                         const std::vector<std::string>& after) {
  // Searching from the back, before {A, B} and after {A, B, C, D} give D. That is the newest
  // object as long as after lists the oldest first.
  for (auto name = after.rbegin(); name != after.rend(); ++name) {
    if (std::find(before.begin(), before.end(), *name) == before.end()) return *name;
  }
  return "none";
}

// GetIo on item; the host's IO object, if any, is shown with its Corvid IO object and released.
void OpenIo(sim::Host& host, const std::string& what, hdcorvid::ICorvidItem* item,
            zel::ResultCode expected) {
  // Starts null, so that a GetIo that fails without writing to it leaves io empty and no detail is
  // printed.
  zel::IObject* out = nullptr;
  zel::ResultCode code = item->GetIo(&out);
  // Adopt takes over the reference that GetIo handed out without adding one; with an extra
  // reference the Release below could not return 0.
  zel::RefPtr<zel::IObject> io = zel::RefPtr<zel::IObject>::Adopt(out);
  std::string detail;
  // out is still usable as a plain pointer here, because io keeps the object alive until
  // ReleaseAndShow.
  if (io)
    detail = "the host's IO object over Corvid " + host.corvid.Name(host.ioAdapter.CorvidIoOf(out));
  ExpectStep("browser", "GetIo on " + what, code, expected, detail);
  if (io) ReleaseAndShow("browser", "the IO object", io);
}

// Walks the children of the message's item; children is what Corvid holds for its node.
void ListChildren(sim::Host& host, hdcorvid::ICorvidItem* item,
                  const std::vector<sim::ItemChild>& children) {
  hdcorvid::ICorvidItemEnum* out = nullptr;
  ExpectStep("browser", "GetEnumerator", item->GetEnumerator(&out), result::kNoError);
  zel::RefPtr<hdcorvid::ICorvidItemEnum> enumerator =
      zel::RefPtr<hdcorvid::ICorvidItemEnum>::Adopt(out);
  if (!enumerator) return;
  // The index runs one past the last child: with two children Next is called three times, and the
  // third call must give kFalse.
  for (size_t index = 0;; ++index) {
    // Taken just before Next, so that the Corvid object made for this child can be told apart by
    // comparing the two lists.
    std::vector<std::string> before = host.corvid.LiveObjects();
    hdcorvid::ICorvidItem* next = nullptr;
    zel::ResultCode code = enumerator->Next(&next);
    zel::RefPtr<hdcorvid::ICorvidItem> child = zel::RefPtr<hdcorvid::ICorvidItem>::Adopt(next);
    // Leaving the loop here also keeps children[index] within range in the checks below.
    if (index == children.size()) {
      ExpectStep("browser", "Next", code, result::kFalse, child ? "an item" : "null: the end");
      break;
    }
    const std::string object = NewestObject(before, host.corvid.LiveObjects());
    const std::string node = host.corvid.NodeOf(object);
    ExpectStep(
        "browser", "Next", code, result::kNoError,
        "child " + std::to_string(index + 1) + ": Corvid " + object + " showing \"" + node + "\"");
    // The children must arrive in the order in which Corvid holds them, since child and entry are
    // matched by index.
    Expect(node == children[index].node,
           "child " + std::to_string(index + 1) + " should show " + children[index].node);
    // A missing child has already been reported by the checks above. The walk ends here because
    // there is nothing to open or release.
    if (!child) break;
    // A child Corvid prepared is enumerable and has no IO of its own; the others open one.
    OpenIo(host, "child " + std::to_string(index + 1), child.get(),
           children[index].preparable ? result::kNotFound : result::kNoError);
    // The count of 0 expected here also shows that the enumerator keeps no reference to a child it
    // has handed out.
    ReleaseAndShow("browser", "child " + std::to_string(index + 1), child);
  }
  ReleaseAndShow("browser", "the enumerator", enumerator);
}

// Obtains the message's Corvid object as an ICorvidItem, lists its children and opens the
// IO object that comes with the message; releases everything it obtained.
void BrowseMessageItem(sim::Host& host, IPropertyContainer* view,
                       const std::vector<sim::ItemChild>& children) {
  void* out = nullptr;
  // The interface comes back as an untyped pointer, so the cast below must name the same interface
  // as the id passed here.
  ExpectStep("browser", "QueryInterface(ICorvidItem 0xcce97618)",
             view->QueryInterface(hdcorvid::iid::kCorvidItem, &out), result::kNoError);
  zel::RefPtr<hdcorvid::ICorvidItem> item =
      zel::RefPtr<hdcorvid::ICorvidItem>::Adopt(static_cast<hdcorvid::ICorvidItem*>(out));
  if (!item) return;
  ListChildren(host, item.get(), children);
  OpenIo(host, "the message's item", item.get(), result::kNoError);
  // The view is still in use by the module at this point, so a count of 0 means that the item is
  // counted apart from the view.
  ReleaseAndShow("browser", "the item", item);
}

// Subscribers by the names the demo prints.
typedef std::vector<std::pair<const char*, sim::RecordingSubscriber*>> NamedSubscribers;

size_t CallsTo(const NamedSubscribers& subscribers) {
  size_t calls = 0;
  for (const auto& named : subscribers) calls += named.second->ReceivedCount();
  return calls;
}

// Corvid delivers key with messageObject and no message data; shows the subscriber calls,
// the result Corvid received and the Corvid calls made meanwhile.
void DeliverAndReport(sim::Host& host, const NamedSubscribers& subscribers, const char* title,
                      const MessageKey& key, corvid::CorvidObject* messageObject, int32_t expected,
                      unsigned expectedCalls) {
  // The temporary strings behind the c_str() calls live until printf has returned, so the pointers
  // are good for the whole call.
  printf("\n-- %s: Corvid delivers %s with %s\n", title, KeyText(key).c_str(),
         messageObject == nullptr ? "no message object"
                                  : ("message object " + host.corvid.Name(messageObject)).c_str());
  // ReceivedCount is a running total, so this delivery's calls are the difference of two sums.
  // With 2 calls before and 4 after, the delivery made 2.
  const size_t before = CallsTo(subscribers);
  // The second sum is taken right after this returns, which relies on the subscribers being called
  // before Deliver comes back.
  const int32_t received =
      host.corvid.Deliver(key.messageClass, key.messageId, messageObject, nullptr, 0);
  const unsigned calls = static_cast<unsigned>(CallsTo(subscribers) - before);
  printf("Subscribers called: %u; Corvid received: %d\n", calls, received);
  Expect(calls == expectedCalls, std::to_string(expectedCalls) + " subscriber call(s) expected");
  Expect(received == expected, "Corvid should receive " + std::to_string(expected));
  ReportCorvidCalls(host, "during the delivery");
}

// Holds the scenarios that main runs by name. Each scenario method makes a sim::Host of its own,
// so a service removed or a failure set up in one does not reach the next; the loaded module is
// what they share.
class Demo {
 public:
  explicit Demo(const sim::ModuleLibrary& module) : module_(module) {}

  // Returns the plug-in with one reference that the caller must release, or null when a step
  // failed. The factory is released before the return, so the plug-in has to live on without it.
  hdcorvid::IMessageSubscription* CreatePlugin(sim::Host& host) {
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return nullptr;
    void* out = nullptr;
    ExpectResult("CreateInstance(IMessageSubscription)",
                 factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
                 result::kNoError);
    factory->Release();
    return static_cast<hdcorvid::IMessageSubscription*>(out);
  }

  zel::IObjectFactory* Factory(sim::Host& host) {
    zel::IObject* object = nullptr;
    // object starts null, so a failed call makes Factory return null, which its callers test.
    // Otherwise the caller owns the returned reference and must release it.
    ExpectResult("zelGetObjectFactory(0x7fdc049f)",
                 module_.getObjectFactory()(&host.services, hdcorvid::kPluginClassId, &object),
                 result::kNoError);
    return static_cast<zel::IObjectFactory*>(object);
  }

  void Lifecycle() {
    puts("\n== A plug-in is created, used and released");
    sim::Host host;
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    printf("zelCanUnloadModule with the factory alive: %d\n", module_.canUnloadModule()());
    // The factory alone must keep the module loaded: unloading now would take away the code that
    // factory still points to.
    Expect(module_.canUnloadModule()() == result::kFalse, "the module must stay loaded");
    void* out = nullptr;
    ExpectResult("CreateInstance(IMessageSubscription)",
                 factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
                 result::kNoError);
    // The factory goes before the plug-in is used, so the steps below also show that the plug-in
    // does not depend on it.
    printf("Factory Release: %u\n", factory->Release());
    ReportCorvidCalls(host, "while the plug-in was created");
    auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);
    if (plugin == nullptr) return;
    void* secondary = nullptr;
    ExpectResult("QueryInterface(IPluginSecondary)",
                 plugin->QueryInterface(hdcorvid::iid::kPluginSecondary, &secondary),
                 result::kNoError);
    if (secondary != nullptr) {
      auto* second = static_cast<hdcorvid::IPluginSecondary*>(secondary);
      ExpectResult("SecondaryMethod", second->SecondaryMethod(nullptr), result::kNoError);
      // QueryInterface added a reference to the plug-in, and this gives it back. Without this call
      // the last Release below could not return 0.
      printf("Release through IPluginSecondary: %u\n", second->Release());
    }
    printf("zelCanUnloadModule with the plug-in alive: %d\n", module_.canUnloadModule()());
    uint32_t count = plugin->Release();
    printf("Last Release of the plug-in: %u\n", count);
    Expect(count == 0, "the last Release should return 0");
    ReportCorvidCalls(host, "while the plug-in was torn down");
    // Looked at only after the last Release, because the receiver belongs to the plug-in and is in
    // use until then.
    Expect(host.corvid.LiveObjects().empty(), "the Corvid receiver was not disposed of");
    ReportTraceLines(host);
    ReportBalance(host);
  }

  // Subscribers come and go; the module keeps its receiver registered for exactly the
  // classes that have subscribers.
  void Subscriptions() {
    puts("\n== Subscribers subscribe and unsubscribe");
    sim::Host host;
    hdcorvid::IMessageSubscription* plugin = CreatePlugin(host);
    if (plugin == nullptr) return;
    // Drops the calls made while the plug-in was created, so that the first report shows alpha's
    // Subscribe alone.
    host.corvid.ClearCalls();
    sim::RecordingSubscriber alpha, beta, gamma;
    // The pairs are class, then id. Alpha and beta share class 1, so it has to stay registered
    // until both are gone, while class 2 belongs to beta alone.
    const hdcorvid::MessageKey alphaKeys[] = {{1, 1}, {1, 2}};
    const hdcorvid::MessageKey betaKeys[] = {{1, 1}, {2, 7}};
    const hdcorvid::MessageKey gammaKeys[] = {{4, 1}, {3, 1}};
    ExpectResult("alpha Subscribe (1,1) (1,2)", plugin->Subscribe(&alpha, 2, alphaKeys),
                 result::kNoError);
    ReportCorvidCalls(host, "for alpha");
    ExpectResult("beta Subscribe (1,1) (2,7)", plugin->Subscribe(&beta, 2, betaKeys),
                 result::kNoError);
    ReportCorvidCalls(host, "for beta (class 1 is registered already)");
    // betaKeys + 1 passes only (2, 7), a key alpha does not have. The expected failure therefore
    // comes from alpha being subscribed already, not from a repeated key.
    ExpectResult("alpha Subscribe again (2,7)", plugin->Subscribe(&alpha, 1, betaKeys + 1),
                 result::kUnspecifiedError);
    // Set up just before gamma's Subscribe, because the 2 picks the second AddMessageHandler from
    // here on: class 4 is registered first, then class 3 is refused and class 4 has to be undone.
    host.corvid.FailOperation("AddMessageHandler", result::kNotFound, 2);
    ExpectResult("gamma Subscribe (4,1) (3,1), Corvid refuses class 3",
                 plugin->Subscribe(&gamma, 2, gammaKeys), result::kUnspecifiedError);
    ReportCorvidCalls(host, "for gamma (class 4 is unregistered again)");
    printf("References: alpha %d, beta %d, gamma %d\n", alpha.References(), beta.References(),
           gamma.References());
    ExpectResult("alpha Unsubscribe", plugin->Unsubscribe(&alpha), result::kNoError);
    ReportCorvidCalls(host, "for alpha's Unsubscribe (beta keeps class 1)");
    // Unsubscribing a subscriber that is no longer known is an error and not a silent success.
    ExpectResult("alpha Unsubscribe again", plugin->Unsubscribe(&alpha), result::kUnspecifiedError);
    printf("Releasing the plug-in with beta still subscribed: %u\n", plugin->Release());
    ReportCorvidCalls(host, "while the plug-in was torn down");
    printf("References after teardown: alpha %d, beta %d, gamma %d\n", alpha.References(),
           beta.References(), gamma.References());
    // A count of 1 means that the module holds no reference any more: alpha left by Unsubscribe,
    // beta was dropped by the teardown, and gamma's failed Subscribe must not have kept one.
    Expect(alpha.References() == 1 && beta.References() == 1 && gamma.References() == 1,
           "a subscriber reference was kept");
    ReportBalance(host);
  }

  // A creation that fails: the failure is traced and everything made is undone.
  void FailedCreation(const char* title, const std::function<void(sim::Host&)>& breakHost,
                      zel::ResultCode expected) {
    printf("\n== %s\n", title);
    sim::Host host;
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    // Runs after the factory has been obtained, so that the fault strikes in CreateInstance and
    // not in zelGetObjectFactory.
    breakHost(host);
    // Starts as its own address, which is not null, so the check below passes only if
    // CreateInstance itself writes null on failure.
    void* out = &out;
    ExpectResult("CreateInstance(IMessageSubscription)",
                 factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
                 expected);
    Expect(out == nullptr, "a failed creation must hand out null");
    factory->Release();
    ReportCorvidCalls(host, "during the failed creation");
    Expect(host.corvid.LiveObjects().empty(), "a Corvid object was left behind");
    ReportTraceLines(host);
    ReportBalance(host);
  }

  // Messages travel from Corvid through the module to subscribers; each sees the message
  // through its view, and Corvid receives the processing result they set.
  void Deliveries() {
    puts("\n== Messages reach subscribers through the simulated Corvid");
    sim::Host host;
    // OpenIo asks this same adapter which Corvid object lies under an IO object that the module
    // hands out.
    host.services.SetService(zel::iid::kCorvidIoAdapter, &host.ioAdapter);
    hdcorvid::IMessageSubscription* plugin = CreatePlugin(host);
    if (plugin == nullptr) return;
    host.corvid.ClearCalls();

    // The flag decides what GetIo must give: kNotFound for the first child, which Corvid prepares,
    // and an IO object for the second.
    const std::vector<sim::ItemChild> children = {{"inbox/report", true}, {"inbox/invoice", false}};
    // Declared before the subscribers, whose actions refer to them, so that they are destroyed
    // after them.
    std::optional<int32_t> firstSets, secondSets;
    sim::RecordingSubscriber first(SetsResult("first", firstSets));
    sim::RecordingSubscriber second(SetsResult("second", secondSets));
    sim::RecordingSubscriber reader([](const MessageKey& key, IPropertyContainer* view) {
      printf("  reader: ProcessMessage%s\n", KeyText(key).c_str());
      ReadContextProperties(view);
    });
    // host and children are captured by reference; both are declared earlier in this method and so
    // outlive the subscriber.
    sim::RecordingSubscriber browser([&](const MessageKey& key, IPropertyContainer* view) {
      printf("  browser: ProcessMessage%s\n", KeyText(key).c_str());
      BrowseMessageItem(host, view, children);
    });
    const NamedSubscribers everyone = {
        {"first", &first}, {"second", &second}, {"reader", &reader}, {"browser", &browser}};
    // The four keys share class 1 and differ only in the id, so registering the class is not
    // enough to route a message: the module has to pick the subscribers by id.
    const MessageKey results{1, 1}, unsubscribed{1, 2}, properties{1, 3}, items{1, 4};
    ExpectResult("first Subscribe (1, 1)", plugin->Subscribe(&first, 1, &results),
                 result::kNoError);
    ExpectResult("second Subscribe (1, 1)", plugin->Subscribe(&second, 1, &results),
                 result::kNoError);
    ExpectResult("reader Subscribe (1, 3)", plugin->Subscribe(&reader, 1, &properties),
                 result::kNoError);
    ExpectResult("browser Subscribe (1, 4)", plugin->Subscribe(&browser, 1, &items),
                 result::kNoError);
    ReportCorvidCalls(host, "for the subscriptions");

    // Read by the actions during the delivery, so they are set first. The first subscriber writes
    // 5, the second then overwrites it with 7, and Corvid must receive 7.
    firstSets = 5;
    secondSets = 7;
    DeliverAndReport(host, everyone, "Both subscribers set the result; the last one wins", results,
                     nullptr, 7, 2);
    // The second subscriber is still called, so two calls are expected, but it writes nothing and
    // the 5 of the first stands.
    secondSets.reset();
    DeliverAndReport(host, everyone, "Only the first sets it", results, nullptr, 5, 2);
    // Class 1 is registered, so the message does reach the module; with nobody subscribed to id 2,
    // no subscriber is called and Corvid receives 0.
    DeliverAndReport(host, everyone, "An id of class 1 that nobody subscribed to", unsubscribed,
                     nullptr, 0, 0);

    corvid::CorvidObject* letter = host.corvid.MakeMessageObject("letter");
    const std::string letterName = host.corvid.Name(letter);
    host.corvid.SetBytesProperty(letterName, kSummaryProperty, SummaryBytes());
    host.corvid.SetBytesProperty(letterName, kSenderProperty, SenderBytes());
    // This mapping is what the reader's GetValue relies on: the name "Sender" with selector 1
    // leads to property 0x30000002, whose bytes it then expects.
    host.corvid.SetPropertyId(u"Sender", kSenderSelector, kSenderProperty);
    printf(
        "\nCorvid's message object %s has the byte properties 0x%08x and 0x%08x;\n"
        "the root resolves (\"Sender\", %u) to 0x%08x.\n",
        letterName.c_str(), kSummaryProperty, kSenderProperty, kSenderSelector, kSenderProperty);
    // Only the reader is subscribed to (1, 3), and it sets no result, so one call and a result of
    // 0 are expected.
    DeliverAndReport(host, everyone, "A subscriber reads raw properties", properties, letter, 0, 1);

    host.corvid.SetChildren("inbox", children);
    corvid::CorvidObject* folder = host.corvid.MakeMessageObject("inbox");
    corvid::CorvidObject* messageIo = host.corvid.MakeObject();
    const std::string folderName = host.corvid.Name(folder);
    // Has to be in place before the delivery, because BrowseMessageItem expects GetIo on the
    // message's item to succeed.
    host.corvid.SetRelatedObject(folderName, corvid::kRelatedIoSelector, messageIo);
    printf(
        "\nCorvid's message object %s opens items showing \"inbox\", whose children are\n"
        "\"%s\" (prepared by Corvid) and \"%s\"; its related IO object is %s.\n",
        folderName.c_str(), children[0].node.c_str(), children[1].node.c_str(),
        host.corvid.Name(messageIo).c_str());
    DeliverAndReport(host, everyone, "A subscriber browses the message's item", items, folder, 0,
                     1);
    std::vector<std::string> wrapped = host.ioAdapter.Calls();
    printf(
        "IO adapter calls (the adapter disposes of a created IO object at the last Release of "
        "its zel IO object):%s\n",
        wrapped.empty() ? " none" : "");
    for (const std::string& call : wrapped) printf("  %s\n", call.c_str());
    ReportTraceLines(host);

    puts("");
    // The subscribers leave one by one in the order of the list, so class 1 has to stay registered
    // until the browser, the last of them, is gone.
    for (const auto& [name, subscriber] : everyone) {
      ExpectResult((std::string(name) + " Unsubscribe").c_str(), plugin->Unsubscribe(subscriber),
                   result::kNoError);
    }
    ReportCorvidCalls(host, "for the unsubscriptions");
    uint32_t count = plugin->Release();
    printf("Last Release of the plug-in: %u\n", count);
    Expect(count == 0, "the last Release should return 0");
    ReportCorvidCalls(host, "while the plug-in was torn down");
    for (const auto& [name, subscriber] : everyone) {
      Expect(subscriber->References() == 1, std::string(name) + "'s reference was kept");
    }
    // Listed in order of creation. The check below compares whole vectors, so the names from
    // LiveObjects must match in number and order as well.
    const std::vector<std::string> demoObjects = {letterName, folderName,
                                                  host.corvid.Name(messageIo)};
    const std::vector<std::string> live = host.corvid.LiveObjects();
    printf("Corvid objects alive:");
    for (const std::string& name : live) printf(" %s", name.c_str());
    puts(" (the demo's message objects and IO object)");
    Expect(live == demoObjects, "the module left a Corvid object alive");
    ReportBalance(host);
  }

 private:
  // Not owned: main declares the module before the Demo, which keeps it loaded for as long as the
  // Demo exists.
  const sim::ModuleLibrary& module_;
};

struct Scenario {
  const char* name;
  std::function<void(Demo&)> run;
};

// Builds a new vector on each call. Its order is the order of a full run and of the list that
// Usage prints, and a scenario added here is picked up by both.
std::vector<Scenario> Scenarios() {
  return {
      {"lifecycle", [](Demo& demo) { demo.Lifecycle(); }},
      {"subscriptions", [](Demo& demo) { demo.Subscriptions(); }},
      {"deliveries", [](Demo& demo) { demo.Deliveries(); }},
      {"init-failure",
       [](Demo& demo) {
         // Corvid's own -1 must not reach the host as it is; the module has to turn it into
         // kUnspecifiedError.
         demo.FailedCreation(
             "Corvid refuses to finish the receiver: initialisation fails",
             [](sim::Host& host) { host.corvid.FailOperation("FinishCreation", -1); },
             result::kUnspecifiedError);
       }},
      {"no-root",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no Corvid root provider",
             [](sim::Host& host) {
               host.services.SetService(zel::iid::kCorvidRootProvider, nullptr);
             },
             result::kUnspecifiedError);
       }},
      {"no-allocator",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no allocator",
             [](sim::Host& host) { host.services.SetService(zel::iid::kAllocator, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"no-tracer",
       [](Demo& demo) {
         demo.FailedCreation(
             "The host has no tracer",
             [](sim::Host& host) { host.services.SetService(zel::iid::kTracer, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"allocator-lost",
       [](Demo& demo) {
         demo.FailedCreation(
             "The allocator serves the plug-in's storage, then its second lookup fails",
             [](sim::Host& host) {
               // The first allocator lookup succeeds and the second fails, so the creation breaks
               // off with storage already taken that must go back. The lookup's own kNotFound is
               // expected as the result.
               host.services.FailLookup(zel::iid::kAllocator, result::kNotFound, 2);
             },
             result::kNotFound);
       }},
      {"out-of-memory",
       [](Demo& demo) {
         // The factory exists by the time this runs, so the 1 falls on the first allocation that
         // CreateInstance makes.
         demo.FailedCreation(
             "The host allocator is exhausted",
             [](sim::Host& host) { host.allocator.FailAllocation(1); }, result::kOutOfMemory);
       }},
  };
}

int Usage(const char* program) {
  printf("usage: %s MODULE [SCENARIO...]\nscenarios (all when none is given):", program);
  for (const Scenario& scenario : Scenarios()) printf(" %s", scenario.name);
  puts("");
  // Exit code 2 keeps a wrong command line apart from 1, which stands for a failed load or for
  // problems found.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, since argv[1] holds no string when no module is given.
  if (argc < 2 || strcmp(argv[1], "--help") == 0) return Usage(argv[0]);
  std::vector<Scenario> chosen;
  for (int i = 2; i < argc; ++i) {
    bool known = false;
    for (const Scenario& scenario : Scenarios()) {
      // Adds the scenario each time it is named, so a name given twice runs twice, and the order
      // of the arguments is kept.
      if (strcmp(argv[i], scenario.name) == 0) chosen.push_back(scenario), known = true;
    }
    // One unknown name ends the program before the module is loaded, so no scenario runs.
    if (!known) return Usage(argv[0]);
  }
  if (chosen.empty()) chosen = Scenarios();

#if defined(_WIN32)
  // The 1 puts this handler ahead of the vectored handlers already there. It is installed before
  // the module is loaded, so reports raised during loading count too.
  AddVectoredExceptionHandler(1, CountRuntimeCheck);
#endif
  printf("hdcorvid demo host: loading %s\n", argv[1]);
  bool unloadable = false;
  {
    // Lives in a block of its own, so that it is destroyed before the totals below are printed and
    // a report raised at that point is still counted.
    sim::ModuleLibrary module(argv[1]);
    if (!module.loaded()) {
      printf("PROBLEM: %s\n", module.error().c_str());
      return 1;
    }
    printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
    Expect(module.canUnloadModule()() == result::kNoError, "a fresh module must be unloadable");
    Demo demo(module);
    // A scenario that finds problems does not stop the ones after it; their problems add up in one
    // count.
    for (const Scenario& scenario : chosen) scenario.run(demo);
    // Asked again once the scenarios have given everything back: an object or factory left over
    // from any of them would show here.
    zel::ResultCode canUnload = module.canUnloadModule()();
    printf("\nzelCanUnloadModule after every object was released: %d\n", canUnload);
    unloadable = canUnload == result::kNoError;
    Expect(unloadable, "the module still has live objects");
  }
  printf("Runtime-check reports raised by the module: %d\n", runtimeCheckReports.load());
  Expect(runtimeCheckReports.load() == 0, "the module reported failed runtime checks");
  // Reached only after the checks above, so that success covers the scenarios, the unload answer
  // and the runtime-check count.
  if (problems == 0) {
    puts("Result: every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", problems);
  return 1;
}
