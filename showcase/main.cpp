// A host that loads hdcorvid through its two exports, as a real host does, and reports
// what the module did with the simulated host and Corvid. Exits 1 when anything is off,
// 2 for a wrong command line or a scenario file that cannot be read. With
// --subscriber-module it is the workbench for subscribers of the user's own
// (workbench/workbench.h).
#include <stdio.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "client/runtime_checks.h"
#include "client/subscriber_variant.h"
#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"
#include "scenario/builtin_scenarios.h"
#include "scenario/item_browser.h"
#include "scenario/report.h"
#include "scenario/runner.h"
#include "scenario/scenario.h"
#include "scenario/sweep.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "sim/subscriber.h"
#include "workbench/workbench.h"
#include "zel/rtl/error_handling/result_codes.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace {

namespace result = zel::result;
using namespace scenarios;
using namespace client;
using namespace workbench;

using hdcorvid::IPropertyContainer;
using hdcorvid::MessageKey;

// Corvid property ids of the demo's message objects; they mean something to Corvid only.
constexpr uint32_t kSummaryProperty = 0x30000001u;
constexpr uint32_t kSenderProperty = 0x30000002u;
constexpr uint32_t kAbsentProperty = 0x30000009u;
// With the name "Sender", what the root's ResolvePropertyId turns into kSenderProperty.
constexpr uint32_t kSenderSelector = 1;

std::vector<uint8_t> SummaryBytes() {
  return {0xde, 0xad, 0xbe, 0xef};
}
std::vector<uint8_t> SenderBytes() {
  return {'a', 'l', 'i', 'c', 'e'};
}

// A subscriber that sets the processing result to *value, or sets nothing when it is empty;
// *set is the last value set that took effect.
sim::RecordingSubscriber::Action SetsResult(const char* who, const std::optional<int32_t>& value,
                                            std::optional<int32_t>& set) {
  return [who, &value, &set](const MessageKey& key, IPropertyContainer* view) {
    printf("  %s: ProcessMessage%s%s\n", who, KeyText(key).c_str(),
           value ? "" : ", sets no result");
    if (!value) return;
    SubscriberVariant number(*value);
    if (ExpectStep(who, "SetValue(\"CorvidProcessingEventResult\", " + number.Describe() + ")",
                   view->SetValue(hdcorvid::kProcessingResultName, number.get()),
                   result::kNoError)) {
      set = *value;
    }
  };
}

// The Variant after a property read, against the expected result and bytes; an expected
// failure leaves the Variant as it was (Empty here). A failure under the sweep leaves it as
// it was before the read.
void ExpectRead(const std::string& operation, zel::ResultCode actual,
                const SubscriberVariant& value, const zel::Variant& before,
                zel::ResultCode expected, const std::vector<uint8_t>& expectedBytes) {
  if (!ExpectStep("reader", operation, actual, expected, "Variant " + value.Describe()) &&
      zel::Failed(actual)) {
    Expect(value.SameBytesAs(before),
           "reader: a failed " + operation + " left the Variant changed");
    return;
  }
  const zel::VariantTag expectedTag =
      expected == result::kNoError ? zel::variant_tag::kByteArray : zel::variant_tag::kEmpty;
  Expect(value.tag() == expectedTag && value.Bytes() == expectedBytes,
         "reader: " + operation + " left an unexpected Variant");
}

// Reads raw properties of the message's Corvid object through the context properties.
void ReadContextProperties(IPropertyContainer* view) {
  void* out = nullptr;
  if (!ExpectStep("reader", "GetNamedObject(\"ctx_properties\")",
                  view->GetNamedObject(hdcorvid::kContextPropertiesName, &out), result::kNoError)) {
    Expect(out == nullptr, "reader: a failed GetNamedObject must hand out null");
  }
  auto* properties = static_cast<IPropertyContainer*>(out);
  if (properties == nullptr) return;
  char operation[64];
  {
    SubscriberVariant summary;
    const zel::Variant before = *summary.get();
    snprintf(operation, sizeof operation, "GetValueById(0x%08x)", kSummaryProperty);
    ExpectRead(operation, properties->GetValueById(kSummaryProperty, summary.get()), summary,
               before, result::kNoError, SummaryBytes());
  }
  {
    SubscriberVariant absent;
    const zel::Variant before = *absent.get();
    snprintf(operation, sizeof operation, "GetValueById(0x%08x)", kAbsentProperty);
    ExpectRead(std::string(operation) + ", a property the object lacks",
               properties->GetValueById(kAbsentProperty, absent.get()), absent, before,
               result::kNotFound, {});
  }
  {
    SubscriberVariant sender(static_cast<int32_t>(kSenderSelector));
    const zel::Variant before = *sender.get();
    const std::string operation = "GetValue(\"Sender\", " + sender.Describe() + ")";
    ExpectRead(operation, properties->GetValue(ZEL_WIDE("Sender"), sender.get()), sender, before,
               result::kNoError, SenderBytes());
  }
}

// The subscriptions that took effect. Under the sweep an earlier step may have failed, so
// what a later one should give follows from them; the receiver must stay registered for
// exactly their classes.
class SubscriptionBook {
 public:
  SubscriptionBook(const sim::Host& host, std::string receiver)
      : host_(host), receiver_(std::move(receiver)) {}

  // A second Subscribe of a subscriber is refused; a first one should give whenNew.
  void Subscribe(hdcorvid::IMessageSubscription* plugin, const std::string& operation,
                 sim::RecordingSubscriber* subscriber, uint32_t count, const MessageKey* keys,
                 zel::ResultCode whenNew = result::kNoError) {
    const bool again = keys_.count(subscriber) != 0;
    if (ExpectResult(operation, plugin->Subscribe(subscriber, count, keys),
                     again ? result::kUnspecifiedError : whenNew) &&
        !again && whenNew == result::kNoError) {
      keys_[subscriber].assign(keys, keys + count);
    }
    ExpectRegistered(operation);
  }

  void Unsubscribe(hdcorvid::IMessageSubscription* plugin, const std::string& operation,
                   sim::RecordingSubscriber* subscriber) {
    const bool subscribed = keys_.count(subscriber) != 0;
    if (ExpectResult(operation, plugin->Unsubscribe(subscriber),
                     subscribed ? result::kNoError : result::kUnspecifiedError)) {
      keys_.erase(subscriber);
    }
    ExpectRegistered(operation);
  }

  bool Subscribed(const sim::RecordingSubscriber* subscriber) const {
    return keys_.count(subscriber) != 0;
  }

  // How many subscribers a delivery of key reaches.
  unsigned CallsFor(const MessageKey& key) const {
    unsigned calls = 0;
    for (const auto& [subscriber, keys] : keys_) {
      for (const MessageKey& held : keys) {
        if (held.messageClass == key.messageClass && held.messageId == key.messageId) ++calls;
      }
    }
    return calls;
  }

  // What Corvid receives for key when the subscribers set lastSet: nothing reaches the
  // module for a class it is not registered for.
  int32_t ResultFor(const MessageKey& key, const std::optional<int32_t>& lastSet) const {
    return Classes().count(key.messageClass) != 0 ? lastSet.value_or(0) : sim::kNoReceiver;
  }

 private:
  std::set<uint32_t> Classes() const {
    std::set<uint32_t> classes;
    for (const auto& [subscriber, keys] : keys_) {
      for (const MessageKey& key : keys) classes.insert(key.messageClass);
    }
    return classes;
  }

  void ExpectRegistered(const std::string& operation) const {
    if (!receiver_.empty()) ExpectRegisteredClasses(host_, receiver_, Classes(), operation);
  }

  const sim::Host& host_;
  const std::string receiver_;
  std::map<const sim::RecordingSubscriber*, std::vector<MessageKey>> keys_;
};

class Demo {
 public:
  explicit Demo(const sim::ModuleLibrary& module) : module_(module) {}

  // A new plug-in for host and the Corvid object it registers, or null.
  hdcorvid::IMessageSubscription* CreatePlugin(sim::Host& host, std::string* receiver) {
    const std::vector<std::string> before = host.corvid.LiveObjects();
    hdcorvid::IMessageSubscription* plugin = scenarios::CreatePlugin(module_, host);
    if (plugin == nullptr) return nullptr;
    *receiver = MadeObject(host, before);
    Expect(!receiver->empty(), "the creation should make one Corvid object, the receiver");
    return plugin;
  }

  zel::IObjectFactory* Factory(sim::Host& host) { return scenarios::Factory(module_, host); }

  void Lifecycle(sim::Host& host) {
    puts("\n== A plug-in is created, used and released");
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    printf("zelCanUnloadModule with the factory alive: %d\n", module_.canUnloadModule()());
    Expect(module_.canUnloadModule()() == result::kFalse, "the module must stay loaded");
    void* out = nullptr;
    if (!ExpectResult(
            "CreateInstance(IMessageSubscription)",
            factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
            result::kNoError)) {
      Expect(out == nullptr, "a failed creation must hand out null");
    }
    printf("Factory Release: %u\n", factory->Release());
    ReportCorvidCalls(host, "while the plug-in was created");
    auto* plugin = static_cast<hdcorvid::IMessageSubscription*>(out);
    if (plugin == nullptr) {
      Expect(host.corvid.LiveObjects().empty(), "a failed creation left a Corvid object alive");
      return;
    }
    void* secondary = nullptr;
    ExpectResult("QueryInterface(IPluginSecondary)",
                 plugin->QueryInterface(hdcorvid::iid::kPluginSecondary, &secondary),
                 result::kNoError);
    if (secondary != nullptr) {
      auto* second = static_cast<hdcorvid::IPluginSecondary*>(secondary);
      ExpectResult("SecondaryMethod", second->SecondaryMethod(nullptr), result::kNoError);
      printf("Release through IPluginSecondary: %u\n", second->Release());
    }
    printf("zelCanUnloadModule with the plug-in alive: %d\n", module_.canUnloadModule()());
    ReleasePlugin(host, plugin);
    Expect(host.corvid.LiveObjects().empty(), "the Corvid receiver was not disposed of");
    ReportTraceLines(host);
    ReportBalance(host);
  }

  // Subscribers come and go; the module keeps its receiver registered for exactly the
  // classes that have subscribers.
  void Subscriptions(sim::Host& host) {
    puts("\n== Subscribers subscribe and unsubscribe");
    std::string receiver;
    hdcorvid::IMessageSubscription* plugin = CreatePlugin(host, &receiver);
    if (plugin == nullptr) return;
    host.corvid.ClearCalls();
    SubscriptionBook book(host, receiver);
    sim::RecordingSubscriber alpha, beta, gamma;
    const hdcorvid::MessageKey alphaKeys[] = {{1, 1}, {1, 2}};
    const hdcorvid::MessageKey betaKeys[] = {{1, 1}, {2, 7}};
    const hdcorvid::MessageKey gammaKeys[] = {{4, 1}, {3, 1}};
    book.Subscribe(plugin, "alpha Subscribe (1,1) (1,2)", &alpha, 2, alphaKeys);
    ReportCorvidCalls(host, "for alpha");
    book.Subscribe(plugin, "beta Subscribe (1,1) (2,7)", &beta, 2, betaKeys);
    ReportCorvidCalls(host, "for beta (class 1 is registered already)");
    book.Subscribe(plugin, "alpha Subscribe again (2,7)", &alpha, 1, betaKeys + 1);
    host.corvid.FailOperation("AddMessageHandler", result::kNotFound, 2);
    book.Subscribe(plugin, "gamma Subscribe (4,1) (3,1), Corvid refuses class 3", &gamma, 2,
                   gammaKeys, result::kUnspecifiedError);
    ReportCorvidCalls(host, "for gamma (class 4 is unregistered again)");
    printf("References: alpha %d, beta %d, gamma %d\n", alpha.References(), beta.References(),
           gamma.References());
    for (const auto& [name, subscriber] :
         NamedSubscribers{{"alpha", &alpha}, {"beta", &beta}, {"gamma", &gamma}}) {
      Expect(subscriber->References() == (book.Subscribed(subscriber) ? 2 : 1),
             name + " should be held once while subscribed and not at all otherwise");
    }
    book.Unsubscribe(plugin, "alpha Unsubscribe", &alpha);
    ReportCorvidCalls(host, "for alpha's Unsubscribe (beta keeps class 1)");
    book.Unsubscribe(plugin, "alpha Unsubscribe again", &alpha);
    printf("Releasing the plug-in with beta still subscribed: %u\n", plugin->Release());
    ReportCorvidCalls(host, "while the plug-in was torn down");
    printf("References after teardown: alpha %d, beta %d, gamma %d\n", alpha.References(),
           beta.References(), gamma.References());
    Expect(alpha.References() == 1 && beta.References() == 1 && gamma.References() == 1,
           "a subscriber reference was kept");
    Expect(host.corvid.LiveObjects().empty(), "the Corvid receiver was not disposed of");
    ReportBalance(host);
  }

  // A creation that fails: the failure is traced and everything made is undone.
  void FailedCreation(sim::Host& host, const char* title,
                      const std::function<void(sim::Host&)>& breakHost, zel::ResultCode expected) {
    printf("\n== %s\n", title);
    zel::IObjectFactory* factory = Factory(host);
    if (factory == nullptr) return;
    breakHost(host);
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
  void Deliveries(sim::Host& host) {
    puts("\n== Messages reach subscribers through the simulated Corvid");
    host.services.SetService(zel::iid::kCorvidIoAdapter, &host.ioAdapter);
    std::string receiver;
    hdcorvid::IMessageSubscription* plugin = CreatePlugin(host, &receiver);
    if (plugin == nullptr) return;
    host.corvid.ClearCalls();
    SubscriptionBook book(host, receiver);

    const std::vector<sim::ItemChild> children = {{"inbox/report", true}, {"inbox/invoice", false}};
    std::optional<int32_t> firstSets, secondSets, lastSet;
    sim::RecordingSubscriber first(SetsResult("first", firstSets, lastSet));
    sim::RecordingSubscriber second(SetsResult("second", secondSets, lastSet));
    sim::RecordingSubscriber reader([](const MessageKey& key, IPropertyContainer* view) {
      printf("  reader: ProcessMessage%s\n", KeyText(key).c_str());
      ReadContextProperties(view);
    });
    sim::RecordingSubscriber browser([&](const MessageKey& key, IPropertyContainer* view) {
      printf("  browser: ProcessMessage%s\n", KeyText(key).c_str());
      BrowseMessageItem("browser", host, view, true, children);
    });
    const NamedSubscribers everyone = {
        {"first", &first}, {"second", &second}, {"reader", &reader}, {"browser", &browser}};
    const MessageKey results{1, 1}, unsubscribed{1, 2}, properties{1, 3}, items{1, 4};
    book.Subscribe(plugin, "first Subscribe (1, 1)", &first, 1, &results);
    book.Subscribe(plugin, "second Subscribe (1, 1)", &second, 1, &results);
    book.Subscribe(plugin, "reader Subscribe (1, 3)", &reader, 1, &properties);
    book.Subscribe(plugin, "browser Subscribe (1, 4)", &browser, 1, &items);
    ReportCorvidCalls(host, "for the subscriptions");

    // Corvid delivers key with messageObject and no message data, under a title.
    auto deliver = [&](const char* title, const MessageKey& key,
                       corvid::CorvidObject* messageObject, int32_t expected,
                       unsigned expectedCalls) {
      printf("\n-- %s: Corvid delivers %s with %s\n", title, KeyText(key).c_str(),
             messageObject == nullptr
                 ? "no message object"
                 : ("message object " + host.corvid.Name(messageObject)).c_str());
      lastSet.reset();
      const bool injected = FailureInjected();
      const int32_t received = DeliverAndReport(
          host, everyone,
          {key, messageObject, nullptr, 0, injected ? std::nullopt : std::optional(expected),
           injected ? book.CallsFor(key) : expectedCalls});
      if (Sweeping()) {
        const int32_t wanted = book.ResultFor(key, lastSet);
        Expect(received == wanted, std::string(title) + ": Corvid should receive " +
                                       std::to_string(wanted) + ", not " +
                                       std::to_string(received));
      }
    };

    firstSets = 5;
    secondSets = 7;
    deliver("Both subscribers set the result; the last one wins", results, nullptr, 7, 2);
    secondSets.reset();
    deliver("Only the first sets it", results, nullptr, 5, 2);
    deliver("An id of class 1 that nobody subscribed to", unsubscribed, nullptr, 0, 0);

    corvid::CorvidObject* letter = host.corvid.MakeMessageObject("letter");
    const std::string letterName = host.corvid.Name(letter);
    host.corvid.SetBytesProperty(letterName, kSummaryProperty, SummaryBytes());
    host.corvid.SetBytesProperty(letterName, kSenderProperty, SenderBytes());
    host.corvid.SetPropertyId(u"Sender", kSenderSelector, kSenderProperty);
    printf(
        "\nCorvid's message object %s has the byte properties 0x%08x and 0x%08x;\n"
        "the root resolves (\"Sender\", %u) to 0x%08x.\n",
        letterName.c_str(), kSummaryProperty, kSenderProperty, kSenderSelector, kSenderProperty);
    deliver("A subscriber reads raw properties", properties, letter, 0, 1);

    host.corvid.SetChildren("inbox", children);
    corvid::CorvidObject* folder = host.corvid.MakeMessageObject("inbox");
    corvid::CorvidObject* messageIo = host.corvid.MakeObject();
    const std::string folderName = host.corvid.Name(folder);
    host.corvid.SetRelatedObject(folderName, corvid::kRelatedIoSelector, messageIo);
    printf(
        "\nCorvid's message object %s opens items showing \"inbox\", whose children are\n"
        "\"%s\" (prepared by Corvid) and \"%s\"; its related IO object is %s.\n",
        folderName.c_str(), children[0].node.c_str(), children[1].node.c_str(),
        host.corvid.Name(messageIo).c_str());
    deliver("A subscriber browses the message's item", items, folder, 0, 1);
    ReportIoAdapterCalls(host);
    ReportTraceLines(host);

    puts("");
    for (const auto& [name, subscriber] : everyone) {
      book.Unsubscribe(plugin, name + " Unsubscribe", subscriber);
    }
    ReportCorvidCalls(host, "for the unsubscriptions");
    ReleasePlugin(host, plugin);
    for (const auto& [name, subscriber] : everyone) {
      Expect(subscriber->References() == 1, std::string(name) + "'s reference was kept");
    }
    const std::vector<std::string> demoObjects = {letterName, folderName,
                                                  host.corvid.Name(messageIo)};
    const std::vector<std::string> live = host.corvid.LiveObjects();
    printf("Corvid objects alive:");
    for (const std::string& name : live) printf(" %s", name.c_str());
    puts(" (the demo's message objects and IO object)");
    Expect(live == demoObjects, "the module left a Corvid object alive");
    ReportBalance(host);
  }

  // A scenario read from text, under the name of where the text came from.
  void RunText(sim::Host& host, const std::string& source, const Scenario& scenario) {
    RunScenario(module_, scenario, "Scenario: " + source, host);
  }

 private:
  const sim::ModuleLibrary& module_;
};

// A scenario the demo runs by name.
struct NamedScenario {
  const char* name;
  std::function<void(Demo&, sim::Host&)> run;
};

// The built-in scenario: scenario/builtin/showcase.txt, compiled in.
constexpr char kShowcaseName[] = "showcase";
constexpr char kShowcaseSource[] = "built-in scenario (scenario/builtin/showcase.txt)";
// Parsed at every start, whichever scenarios run.
std::optional<Scenario> showcase;

std::vector<NamedScenario> NamedScenarios() {
  return {
      {kShowcaseName,
       [](Demo& demo, sim::Host& host) { demo.RunText(host, kShowcaseSource, *showcase); }},
      {"lifecycle", [](Demo& demo, sim::Host& host) { demo.Lifecycle(host); }},
      {"subscriptions", [](Demo& demo, sim::Host& host) { demo.Subscriptions(host); }},
      {"deliveries", [](Demo& demo, sim::Host& host) { demo.Deliveries(host); }},
      {"init-failure",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "Corvid refuses to finish the receiver: initialisation fails",
             [](sim::Host& host) { host.corvid.FailOperation("FinishCreation", -1); },
             result::kUnspecifiedError);
       }},
      {"no-root",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "The host has no Corvid root provider",
             [](sim::Host& host) {
               host.services.SetService(zel::iid::kCorvidRootProvider, nullptr);
             },
             result::kUnspecifiedError);
       }},
      {"no-allocator",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "The host has no allocator",
             [](sim::Host& host) { host.services.SetService(zel::iid::kAllocator, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"no-tracer",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "The host has no tracer",
             [](sim::Host& host) { host.services.SetService(zel::iid::kTracer, nullptr); },
             result::kInterfaceNotSupported);
       }},
      {"allocator-lost",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "The allocator serves the plug-in's storage, then its second lookup fails",
             [](sim::Host& host) {
               host.services.FailLookup(zel::iid::kAllocator, result::kNotFound, 2);
             },
             result::kNotFound);
       }},
      {"out-of-memory",
       [](Demo& demo, sim::Host& host) {
         demo.FailedCreation(
             host, "The host allocator is exhausted",
             [](sim::Host& host) { host.allocator.FailAllocation(1); }, result::kOutOfMemory);
       }},
  };
}

void Usage(FILE* to, const char* program) {
  fprintf(to,
          "usage: %s [MODULE] [--sweep [host|heap|both]] [--scenario FILE] [SCENARIO...]\n"
          "       %s [MODULE] --subscriber-module PATH --scenario FILE [--threads N]\n"
          "          [--repeat M] [--strict] [--trace-view] [--timeout-ms T] [--slow-ms S]\n"
          "  MODULE           the hdcorvid module; by default the one beside this program\n"
          "  --scenario FILE  runs the scenario FILE describes (docs/scenario-format.md)\n"
          "  SCENARIO         runs a built-in scenario by name; \"all\" runs every one\n"
          "  --sweep          runs each scenario (with no SCENARIO or FILE, every built-in one)\n"
          "                   again with its 1st, 2nd, ... allocation failing, from the host\n"
          "                   allocator, the module's heap (Linux only) or both (the default),\n"
          "                   and prints one line per scenario and sweep\n"
          "The workbench, for subscribers of a subscriber module (a DLL or .so exporting\n"
          "hdcorvidCreateSubscriber, include/hdcorvid/subscriber_module.h) that the scenario\n"
          "names with \"subscriber NAME module\":\n"
          "  --subscriber-module PATH  the subscriber module\n"
          "  --threads N      delivers each message from N Corvid threads at once (1 to 64)\n"
          "  --repeat M       makes the scenario's deliveries M times (1 to 100000)\n"
          "  --trace-view     prints every call of a module subscriber through its view, the\n"
          "                   context properties, items and enumerators, with its result\n"
          "  --timeout-ms T   a ProcessMessage running longer ends the run (default 2000)\n"
          "  --slow-ms S      a 99th percentile of ProcessMessage above S ms is a warning\n"
          "                   (default 100)\n"
          "  --strict         warnings are problems\n"
          "The workbench exits 0 when it found nothing, 1 after a PROBLEM line, 2 for a wrong\n"
          "command line, scenario or subscriber module.\n"
          "With no SCENARIO or FILE, the built-in showcase runs. Built-in scenarios:",
          program, program);
  for (const NamedScenario& scenario : NamedScenarios()) fprintf(to, " %s", scenario.name);
  fputs("\n", to);
}

// The file's bytes, or none when it cannot be opened or read (a directory, say).
std::optional<std::string> ReadFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, file.get())) != 0;) {
    text.append(buffer, count);
  }
  if (ferror(file.get()) != 0) return std::nullopt;
  return text;
}

// The sweeps --sweep KIND asks for; "both" (or no KIND) leaves out the module heap's where
// the build has no POSIX stand-in.
std::vector<SweepKind> SweepKinds(const std::string& kind) {
  if (kind == "host") return {SweepKind::kHostAllocator};
  if (kind == "heap") return {SweepKind::kModuleHeap};
#if defined(_WIN32)
  return {SweepKind::kHostAllocator};
#else
  return {SweepKind::kHostAllocator, SweepKind::kModuleHeap};
#endif
}

// What the command line asks for; exitCode is set when the demo is to stop at once.
struct Request {
  std::string module;
  std::optional<std::vector<SweepKind>> sweep;
  std::vector<NamedScenario> scenarios;
  std::optional<std::string> scenarioFile;
  std::optional<Scenario> fileScenario;
  std::optional<int> exitCode;
  bool workbench = false;  // a workbench option was given
  WorkbenchOptions options;
};

// The hdcorvid module in the folder of this program's own file.
std::string ModuleBesideProgram() {
#if defined(_WIN32)
  char path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string program = length == 0 || length >= sizeof path ? "" : std::string(path, length);
  const size_t slash = program.find_last_of("\\/");
  return (slash == std::string::npos ? "" : program.substr(0, slash + 1)) + "hdcorvid.dll";
#else
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  std::string program = length <= 0 ? "" : std::string(path, static_cast<size_t>(length));
  const size_t slash = program.find_last_of('/');
  return (slash == std::string::npos ? "./" : program.substr(0, slash + 1)) + "libhdcorvid.so";
#endif
}

// A decimal number from least to most, or none.
std::optional<unsigned> Number(const char* text, unsigned least, unsigned most) {
  char* end = nullptr;
  const unsigned long value = strtoul(text, &end, 10);
  if (*text < '0' || *text > '9' || *end != '\0' || value < least || value > most) {
    return std::nullopt;
  }
  return static_cast<unsigned>(value);
}

bool IsScenarioName(const std::string& name) {
  if (name == "all") return true;
  for (const NamedScenario& scenario : NamedScenarios()) {
    if (name == scenario.name) return true;
  }
  return false;
}

// The workbench's options; false for an unknown option or a missing or wrong value.
bool ReadWorkbenchOption(int argc, char** argv, int* i, WorkbenchOptions* options) {
  const std::string argument = argv[*i];
  if (argument == "--strict") return options->strict = true;
  if (argument == "--trace-view") return options->traceView = true;
  if (*i + 1 >= argc) return false;
  const char* value = argv[++*i];
  if (argument == "--subscriber-module") {
    options->subscriberModule = value;
    return !options->subscriberModule.empty();
  }
  struct Numeric {
    const char* name;
    unsigned* target;
    unsigned least, most;
  };
  const Numeric numerics[] = {{"--threads", &options->threads, 1, 64},
                              {"--repeat", &options->repeat, 1, 100000},
                              {"--timeout-ms", &options->timeoutMs, 1, 3600000},
                              {"--slow-ms", &options->slowMs, 0, 3600000}};
  for (const Numeric& numeric : numerics) {
    if (argument != numeric.name) continue;
    std::optional<unsigned> number = Number(value, numeric.least, numeric.most);
    if (number) *numeric.target = *number;
    return number.has_value();
  }
  return false;
}

// Unknown names and options, missing or wrong arguments: usage and exit code 2. --help: usage
// and 0.
Request ReadCommandLine(int argc, char** argv) {
  Request request;
  std::vector<std::string> names;
  bool wrong = false;
  for (int i = 1; i < argc && !wrong; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      Usage(stdout, argv[0]);
      request.exitCode = 0;
      return request;
    }
    if (argument == "--scenario" && i + 1 < argc && !request.scenarioFile) {
      request.scenarioFile = argv[++i];
    } else if (argument == "--sweep" && !request.sweep) {
      const std::string kind = i + 1 < argc ? argv[i + 1] : "";
      request.sweep = SweepKinds(kind);
      if (kind == "host" || kind == "heap" || kind == "both") ++i;
    } else if (argument.compare(0, 1, "-") == 0) {
      wrong = !ReadWorkbenchOption(argc, argv, &i, &request.options);
      request.workbench = true;
    } else if (request.module.empty() && names.empty() && !IsScenarioName(argument)) {
      request.module = argument;
    } else {
      names.push_back(argument);
      wrong = !IsScenarioName(argument);
    }
  }
  for (const std::string& name : names) {
    for (const NamedScenario& scenario : NamedScenarios()) {
      if (name == "all" || name == scenario.name) request.scenarios.push_back(scenario);
    }
  }
  // The workbench runs one scenario file, no built-in scenario and no sweep.
  if (!wrong && request.workbench && request.sweep) {
    fprintf(stderr,
            "--sweep cannot be combined with --subscriber-module: the sweep fails the host's and "
            "the module's allocations in turn and checks each step against a model of the "
            "built-in subscribers, which knows nothing of a subscriber module's; run the "
            "workbench without --sweep, and --sweep without --subscriber-module\n");
    request.exitCode = 2;
    return request;
  }
  wrong = wrong || (request.workbench && (!request.scenarioFile || !names.empty()));
  if (wrong) {
    Usage(stderr, argv[0]);
    request.exitCode = 2;
    return request;
  }
  if (request.module.empty()) request.module = ModuleBesideProgram();
  if (names.empty() && !request.scenarioFile && request.sweep) {
    request.scenarios = NamedScenarios();
  } else if (names.empty() && !request.scenarioFile) {
    request.scenarios.push_back(NamedScenarios().front());
  }
  return request;
}

// Parses the built-in scenario; a failure is reported as SOURCE:LINE and exit code 2.
void ParseShowcase(Request& request) {
  try {
    showcase = ParseScenario(scenarios::kBuiltinScenario);
  } catch (const ScenarioError& error) {
    fprintf(stderr, "%s:%d: %s\n", kShowcaseSource, error.line(), error.what());
    request.exitCode = 2;
  }
}

// Module subscribers need the module that makes them: FILE:LINE and exit code 2 without one.
void CheckModuleSubscribers(Request& request) {
  if (!request.options.subscriberModule.empty()) return;
  for (const SubscriberDef& subscriber : request.fileScenario->subscribers) {
    if (!subscriber.fromModule) continue;
    fprintf(stderr,
            "%s:%d: subscriber %s comes from a subscriber module: name it with "
            "--subscriber-module PATH\n",
            request.scenarioFile->c_str(), subscriber.line, subscriber.name.c_str());
    request.exitCode = 2;
    return;
  }
}

// Reads and parses the scenario file; a failure is reported as FILE:LINE and exit code 2.
void ReadScenarioFile(Request& request) {
  const std::string& path = *request.scenarioFile;
  std::optional<std::string> text = ReadFile(path);
  if (!text) {
    fprintf(stderr, "%s: cannot read the scenario file\n", path.c_str());
    request.exitCode = 2;
    return;
  }
  try {
    request.fileScenario = ParseScenario(*text);
  } catch (const ScenarioError& error) {
    fprintf(stderr, "%s:%d: %s\n", path.c_str(), error.line(), error.what());
    request.exitCode = 2;
  }
}

// The sweeps the request asks for, over its scenarios; 0 when every run survived.
int Sweep(const Request& request) {
  sim::ModuleLibrary module(request.module);
  if (!module.loaded()) {
    printf("PROBLEM: %s\n", module.error().c_str());
    return 1;
  }
  Demo demo(module);
  std::vector<SweepScenario> scenarios;
  for (const NamedScenario& scenario : request.scenarios) {
    scenarios.push_back(
        {scenario.name, [&demo, run = scenario.run](sim::Host& host) { run(demo, host); }});
  }
  if (request.fileScenario) {
    scenarios.push_back({*request.scenarioFile, [&demo, &request](sim::Host& host) {
                           demo.RunText(host, *request.scenarioFile, *request.fileScenario);
                         }});
  }
  const bool survived =
      RunSweeps(module, scenarios, *request.sweep, [] { return RuntimeCheckReports(); });
  return survived ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Request request = ReadCommandLine(argc, argv);
  if (!request.exitCode) ParseShowcase(request);
  if (!request.exitCode && request.scenarioFile) ReadScenarioFile(request);
  if (!request.exitCode && request.fileScenario) CheckModuleSubscribers(request);
  if (request.exitCode) return *request.exitCode;

  InstallRuntimeCheckCounter();
  if (request.workbench) {
#if !defined(_WIN32)
    // Whole lines reach the output at once: a crash note ends the process with _exit.
    setvbuf(stdout, nullptr, _IOLBF, 0);
#endif
    return RunWorkbench(request.module, *request.fileScenario, *request.scenarioFile,
                        request.options);
  }
  if (request.sweep) return Sweep(request);
  printf("hdcorvid demo host: loading %s\n", request.module.c_str());
  bool unloadable = false;
  {
    sim::ModuleLibrary module(request.module);
    if (!module.loaded()) {
      printf("PROBLEM: %s\n", module.error().c_str());
      return 1;
    }
    printf("zelCanUnloadModule before any object: %d\n", module.canUnloadModule()());
    Expect(module.canUnloadModule()() == result::kNoError, "a fresh module must be unloadable");
    Demo demo(module);
    for (const NamedScenario& scenario : request.scenarios) {
      sim::Host host;
      scenario.run(demo, host);
    }
    if (request.fileScenario) {
      sim::Host host;
      demo.RunText(host, *request.scenarioFile, *request.fileScenario);
    }
    zel::ResultCode canUnload = module.canUnloadModule()();
    printf("\nzelCanUnloadModule after every object was released: %d\n", canUnload);
    unloadable = canUnload == result::kNoError;
    Expect(unloadable, "the module still has live objects");
  }
  printf("Runtime-check reports raised by the module: %d\n", RuntimeCheckReports());
  Expect(RuntimeCheckReports() == 0, "the module reported failed runtime checks");
  if (Problems() == 0) {
    puts("Result: every host allocator is balanced and the module can unload.");
    return 0;
  }
  printf("Result: %d problem(s); see the PROBLEM lines above.\n", Problems());
  return 1;
}
