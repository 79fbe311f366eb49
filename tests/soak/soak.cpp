// A bounded soak of the shipped library, loaded through its two exports: Corvid threads
// deliver to steady subscribers of one plug-in while one host thread subscribes and
// unsubscribes transient subscribers and another creates and releases whole plug-ins, each
// with host services of its own on the one simulated Corvid. Prints one summary line; each
// violation is a PROBLEM line and makes the exit code 1.
//
//   soak MODULE [--seconds N] [--threads N]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hdcorvid/plugin.h"
#include "sim/host.h"
#include "sim/module_library.h"
#include "tests/soak/runtime_check_observer.h"
#include "tests/soak/soak_subscriber.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscription;
using hdcorvid::MessageKey;
using soak::AllProblems;
using soak::SoakSubscriber;

typedef SoakSubscriber::Reading Reading;

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

void Problem(const std::string& text) {
  AllProblems().Add(text);
}

// Checks that a call returned what it should; false (and a problem) otherwise.
bool Expect(zel::ResultCode got, zel::ResultCode expected, const std::string& what) {
  if (got == expected) return true;
  Problem(what + " returned " + Hex(got) + ", not " + Hex(expected));
  return false;
}

void ExpectReferences(const SoakSubscriber& subscriber, int32_t expected, const std::string& when) {
  if (subscriber.references() != expected) {
    Problem(std::string(subscriber.name()) + " has " + std::to_string(subscriber.references()) +
            " references " + when + ", not " + std::to_string(expected));
  }
}

// Message classes of the shared plug-in: A and B are always held by steady subscribers,
// C only by the transient one, so its Subscribe and Unsubscribe register and remove the
// receiver's handler for C each time.
constexpr uint32_t kClassA = 0x51, kClassB = 0x52, kClassC = 0x53;
// Subscription slots in the order of subscription: the transient subscriber comes last.
constexpr int kFirstSlot = 0, kSecondSlot = 1, kTransientSlot = 2;

const MessageKey kFirstKeys[] = {{kClassA, 1}, {kClassA, 2}, {kClassA, 3}};
const MessageKey kSecondKeys[] = {{kClassA, 2}, {kClassB, 1}};
// Odd generations hold the first two keys, even ones all three.
const MessageKey kTransientKeys[] = {{kClassA, 1}, {kClassC, 1}, {kClassB, 1}};
// What the delivering threads send, in turn; (A, 4) is held by nobody.
const MessageKey kDeliveredKeys[] = {{kClassA, 1}, {kClassA, 2}, {kClassA, 3}, {kClassB, 1},
                                     {kClassA, 1}, {kClassC, 1}, {kClassA, 4}, {kClassB, 1}};
constexpr size_t kDeliveredKeyCount = sizeof kDeliveredKeys / sizeof kDeliveredKeys[0];

template <size_t count>
bool Lists(const MessageKey (&keys)[count], const MessageKey& key) {
  return std::any_of(keys, keys + count, [&](const MessageKey& listed) {
    return listed.messageClass == key.messageClass && listed.messageId == key.messageId;
  });
}

std::string KeyText(const MessageKey& key) {
  return "(" + Hex(key.messageClass) + ", " + std::to_string(key.messageId) + ")";
}

// A simulated host whose Corvid knows the soak's structure types and property name.
void PrepareHost(sim::Host& host) {
  host.corvid.SetStructureDescriptor(soak::kHeaderType, soak::HeaderDescriptor());
  host.corvid.SetStructureDescriptor(soak::kMessageType, soak::MessageDescriptor());
  host.corvid.SetPropertyId(soak::kOriginName, soak::kOriginSelector, soak::kOriginProperty);
}

// A message object of host with the origin property of source; its name in *name.
corvid::CorvidObject* MakeMessageObject(sim::Host& host, const soak::Source& source,
                                        std::string* name) {
  corvid::CorvidObject* object = host.corvid.MakeMessageObject("inbox");
  *name = host.corvid.Name(object);
  host.corvid.SetBytesProperty(*name, soak::kOriginProperty, source.origin);
  return object;
}

// The plug-in through the exports: the factory, then IMessageSubscription from it (or
// IPluginSecondary first when secondary). Null, with a problem, on any failure.
IMessageSubscription* CreatePlugin(const sim::ModuleLibrary& library, sim::HostServices& services,
                                   bool secondary) {
  zel::IObject* factoryObject = nullptr;
  if (!Expect(library.getObjectFactory()(&services, hdcorvid::kPluginClassId, &factoryObject),
              result::kNoError, "zelGetObjectFactory") ||
      factoryObject == nullptr) {
    return nullptr;
  }
  auto* factory = static_cast<zel::IObjectFactory*>(factoryObject);
  void* out = nullptr;
  zel::InterfaceId iid =
      secondary ? hdcorvid::iid::kPluginSecondary : hdcorvid::iid::kMessageSubscription;
  bool created =
      Expect(factory->CreateInstance(&services, iid, &out), result::kNoError, "CreateInstance");
  uint32_t left = factory->Release();
  if (left != 0) Problem("the factory kept " + std::to_string(left) + " references");
  if (!created || out == nullptr) return nullptr;
  if (!secondary) return static_cast<IMessageSubscription*>(out);
  auto* second = static_cast<hdcorvid::IPluginSecondary*>(out);
  Expect(second->SecondaryMethod(nullptr), result::kNoError, "SecondaryMethod");
  void* main = nullptr;
  Expect(second->QueryInterface(hdcorvid::iid::kMessageSubscription, &main), result::kNoError,
         "QueryInterface(IMessageSubscription)");
  second->Release();
  return static_cast<IMessageSubscription*>(main);
}

// Exactly the expected objects are alive in host's Corvid.
void ExpectOnlyLive(const sim::Host& host, std::vector<std::string> expected,
                    const std::string& when) {
  std::vector<std::string> live = host.corvid.LiveObjects(), extra, missing;
  std::sort(live.begin(), live.end());
  std::sort(expected.begin(), expected.end());
  std::set_difference(live.begin(), live.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  std::set_difference(expected.begin(), expected.end(), live.begin(), live.end(),
                      std::back_inserter(missing));
  if (extra.empty() && missing.empty()) return;
  std::string text = "Corvid objects " + when + ":";
  size_t listed = 0;
  for (const std::string& name : extra) {
    if (++listed <= 10) text += " " + name + " live";
  }
  for (const std::string& name : missing) {
    if (++listed <= 10) text += " " + name + " gone";
  }
  if (listed > 10) text += " and " + std::to_string(listed - 10) + " more";
  Problem(text);
}

// The lines of a sim's report of what is off, as one line.
std::string OneLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  return text;
}

struct Figures {
  std::atomic<uint64_t> deliveries{0};
  std::atomic<uint64_t> transientDeliveries{0};
  std::atomic<uint64_t> subscribeCycles{0};
  std::atomic<uint64_t> pluginCycles{0};
  std::atomic<uint64_t> firstExpected{0};   // deliveries the first steady subscriber must see
  std::atomic<uint64_t> secondExpected{0};  // and the second
};

// The shared plug-in and what every thread of the soak works on.
struct Soak {
  const sim::ModuleLibrary* library = nullptr;
  sim::Host host;
  IMessageSubscription* plugin = nullptr;
  SoakSubscriber first{"steady subscriber 1", kFirstSlot, Reading::kEverything};
  SoakSubscriber second{"steady subscriber 2", kSecondSlot, Reading::kSequenceById};
  std::unique_ptr<SoakSubscriber> transients[3];
  soak::Source cycleSource = soak::MakeSource(100);  // of the plug-in cycles' messages
  std::atomic<bool> stop{false};
  Figures figures;
};

// One Corvid thread: its own message object and structure, delivering the keys in turn.
// After each delivery: every steady holder of the key reached once, nobody else, and the
// result that of the last subscriber reached in subscription order.
void DeliverMessages(Soak& soak, const soak::Source& source, corvid::CorvidObject* messageObject) {
  soak::Message message(source);
  soak::Delivery delivery;
  uint64_t count = 0, transient = 0, firstExpected = 0, secondExpected = 0;
  for (uint32_t sequence = 1; !soak.stop.load(); ++sequence) {
    const MessageKey& key = kDeliveredKeys[sequence % kDeliveredKeyCount];
    bool serialized = sequence % 7 != 0;
    message.Prepare(sequence, serialized, &delivery);
    soak::CurrentDelivery() = &delivery;
    int32_t got = soak.host.corvid.Deliver(key.messageClass, key.messageId, messageObject,
                                           serialized ? message.data() : nullptr,
                                           serialized ? corvid::kSerializedDataSize : 0);
    soak::CurrentDelivery() = nullptr;
    ++count;
    bool firstHolds = Lists(kFirstKeys, key), secondHolds = Lists(kSecondKeys, key);
    firstExpected += firstHolds;
    secondExpected += secondHolds;
    std::string what = "thread " + std::to_string(source.thread) + ", message " +
                       std::to_string(sequence) + " " + KeyText(key) + ": ";
    if (delivery.hits[kFirstSlot] != int{firstHolds} ||
        delivery.hits[kSecondSlot] != int{secondHolds} || delivery.hits[kTransientSlot] > 1) {
      Problem(what + "reached the subscribers " + std::to_string(delivery.hits[kFirstSlot]) + ", " +
              std::to_string(delivery.hits[kSecondSlot]) + " and " +
              std::to_string(delivery.hits[kTransientSlot]) + " times");
    }
    bool transientReached = delivery.hits[kTransientSlot] != 0;
    transient += transientReached;
    int32_t expected = 0;
    if (transientReached) {
      expected = soak::ResultFor(kTransientSlot, sequence);
    } else if (secondHolds) {
      expected = soak::ResultFor(kSecondSlot, sequence);
    } else if (firstHolds) {
      expected = soak::ResultFor(kFirstSlot, sequence);
    } else if (key.messageClass == kClassC && got == sim::kNoReceiver) {
      expected = sim::kNoReceiver;  // the transient subscriber held no key of class C
    }
    if (got != expected) {
      Problem(what + "Corvid received " + Hex(got) + ", not " + Hex(expected) +
              (transientReached ? " (transient subscriber reached)" : ""));
    }
  }
  soak.figures.deliveries += count;
  soak.figures.transientDeliveries += transient;
  soak.figures.firstExpected += firstExpected;
  soak.figures.secondExpected += secondExpected;
}

// One host thread: a generation subscribes one of three transient subscribers in turn, lets
// a few deliveries reach it, and unsubscribes it. The subscriber refuses any delivery that
// reaches it outside its generation's Subscribe..Unsubscribe.
void CycleSubscriptions(Soak& soak) {
  uint64_t generation = 0;
  while (!soak.stop.load()) {
    ++generation;
    SoakSubscriber& transient = *soak.transients[generation % 3];
    uint32_t count = generation % 2 == 1 ? 2 : 3;
    std::string what = transient.name() + std::string(", generation ") + std::to_string(generation);
    transient.BeginGeneration(generation, kTransientKeys, count);
    if (!Expect(soak.plugin->Subscribe(&transient, count, kTransientKeys), result::kNoError,
                what + ": Subscribe")) {
      transient.EndGeneration();
      continue;
    }
    ExpectReferences(transient, 2, "while subscribed (" + what + ")");
    if (generation % 16 == 0) {
      Expect(soak.plugin->Subscribe(&transient, 1, kTransientKeys), result::kUnspecifiedError,
             what + ": a second Subscribe");
      ExpectReferences(transient, 2, "after a refused Subscribe (" + what + ")");
    }
    uint64_t before = transient.received();
    for (int i = 0; i < 64 && transient.received() == before; ++i) std::this_thread::yield();
    Expect(soak.plugin->Unsubscribe(&transient), result::kNoError, what + ": Unsubscribe");
    transient.EndGeneration();
    ExpectReferences(transient, 1, "after Unsubscribe (" + what + ")");
    if (generation % 16 == 8) {
      Expect(soak.plugin->Unsubscribe(&transient), result::kUnspecifiedError,
             what + ": a second Unsubscribe");
    }
    // Now and then the deliveries run without a writer waiting.
    if (generation % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  soak.figures.subscribeCycles += generation;
}

// The host services of one cycle's plug-in: an allocator, a tracer and a root provider of
// its own, the root that of the shared Corvid (a process has one Corvid, and the module
// keeps the root of the plug-in initialised last for all of them).
struct CycleHost {
  explicit CycleHost(sim::Corvid& corvid) : rootProvider(corvid) {
    services.SetService(zel::iid::kAllocator, &allocator);
    services.SetService(zel::iid::kTracer, &tracer);
    services.SetService(zel::iid::kCorvidRootProvider, &rootProvider);
  }

  // As sim::Host::Balanced, without the Corvid: every object back at its owner's reference,
  // no block or trace buffer outstanding, nothing recorded as an error.
  std::string Imbalance() const {
    std::string why;
    auto check = [&why](const char* name, int32_t references, std::vector<std::string> errors) {
      if (references != 1) {
        why += std::string(name) + ": " + std::to_string(references) + " references\n";
      }
      for (const std::string& error : errors) why += std::string(name) + ": " + error + "\n";
    };
    check("allocator", allocator.References(), allocator.Errors());
    check("tracer", tracer.References(), tracer.Errors());
    check("root provider", rootProvider.References(), rootProvider.Errors());
    check("host services", services.References(), services.Errors());
    if (allocator.OutstandingBlocks() != 0) {
      why +=
          "allocator: " + std::to_string(allocator.OutstandingBlocks()) + " blocks outstanding\n";
    }
    if (tracer.OutstandingBuffers() != 0) {
      why += "tracer: " + std::to_string(tracer.OutstandingBuffers()) + " buffers outstanding\n";
    }
    return why;
  }

  sim::CountingAllocator allocator;
  sim::RecordingTracer tracer;
  sim::RootProvider rootProvider;
  sim::HostServices services;
};

// One plug-in's whole life with host services of its own: two subscribers, a few deliveries
// on this thread, then the release with one or both subscribers still subscribed. Only this
// thread makes and disposes of Corvid objects while the soak runs, so the cycle must leave
// the live objects as it found them.
void RunPluginCycle(Soak& soak, uint64_t cycle, corvid::CorvidObject* messageObject) {
  constexpr uint32_t kClassP = 0x61, kClassQ = 0x62;
  const MessageKey firstKeys[] = {{kClassP, 1}, {kClassP, 2}};
  const MessageKey secondKeys[] = {{kClassP, 2}, {kClassQ, 1}};
  std::vector<std::string> liveBefore = soak.host.corvid.LiveObjects();
  CycleHost host(soak.host.corvid);
  SoakSubscriber first("plug-in cycle subscriber 1", 0, Reading::kEverythingAndItem);
  SoakSubscriber second("plug-in cycle subscriber 2", 1, Reading::kSequenceByName);
  const std::string name = "plug-in cycle " + std::to_string(cycle);
  const std::string what = name + ": ";
  IMessageSubscription* plugin = CreatePlugin(*soak.library, host.services, cycle % 4 == 3);
  if (plugin == nullptr) return;
  Expect(plugin->Subscribe(&first, 2, firstKeys), result::kNoError, what + "Subscribe");
  Expect(plugin->Subscribe(&second, 2, secondKeys), result::kNoError, what + "Subscribe");
  ExpectReferences(first, 2, "while subscribed (" + name + ")");
  ExpectReferences(second, 2, "while subscribed (" + name + ")");

  struct Step {
    MessageKey key;
    int firstHits, secondHits;
    int resultSlot;  // -1: nobody sets one
    int32_t noSubscriberResult;
  };
  const Step steps[] = {{{kClassP, 1}, 1, 0, 0, 0},
                        {{kClassP, 2}, 1, 1, 1, 0},
                        {{kClassQ, 1}, 0, 1, 1, 0},
                        {{kClassP, 3}, 0, 0, -1, 0},
                        {{0x63, 1}, 0, 0, -1, sim::kNoReceiver}};
  soak::Message message(soak.cycleSource);
  soak::Delivery delivery;
  uint32_t sequence = static_cast<uint32_t>(cycle * 8);
  for (const Step& step : steps) {
    ++sequence;
    message.Prepare(sequence, true, &delivery);
    soak::CurrentDelivery() = &delivery;
    int32_t got = soak.host.corvid.Deliver(step.key.messageClass, step.key.messageId, messageObject,
                                           message.data(), corvid::kSerializedDataSize);
    soak::CurrentDelivery() = nullptr;
    int32_t expected =
        step.resultSlot < 0 ? step.noSubscriberResult : soak::ResultFor(step.resultSlot, sequence);
    if (got != expected || delivery.hits[0] != step.firstHits ||
        delivery.hits[1] != step.secondHits) {
      Problem(what + KeyText(step.key) + ": Corvid received " + Hex(got) + ", not " +
              Hex(expected) + "; subscribers reached " + std::to_string(delivery.hits[0]) +
              " and " + std::to_string(delivery.hits[1]) + " times");
    }
  }
  if (cycle % 2 == 0) {
    Expect(plugin->Unsubscribe(&first), result::kNoError, what + "Unsubscribe");
    ExpectReferences(first, 1, "after Unsubscribe (" + name + ")");
  }
  // The release takes whatever is still subscribed along.
  uint32_t left = plugin->Release();
  if (left != 0) Problem(what + "the plug-in kept " + std::to_string(left) + " references");
  ExpectReferences(first, 1, "after the plug-in's release (" + name + ")");
  ExpectReferences(second, 1, "after the plug-in's release (" + name + ")");
  // The shared plug-in is alive all the while.
  Expect(soak.library->canUnloadModule()(), result::kFalse, what + "zelCanUnloadModule");
  std::string why = host.Imbalance();
  if (!why.empty()) Problem(what + "its host services are not balanced: " + OneLine(why));
  ExpectOnlyLive(soak.host, liveBefore, "after " + name);
}

void CyclePlugins(Soak& soak, corvid::CorvidObject* messageObject) {
  uint64_t cycle = 0;
  while (!soak.stop.load()) RunPluginCycle(soak, ++cycle, messageObject);
  soak.figures.pluginCycles += cycle;
}

struct Options {
  std::string module;
  double seconds = 20;
  unsigned threads = 0;  // 0: min(4, hardware threads), at least 2
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if ((argument == "--seconds" || argument == "--threads") && i + 1 < argc) {
      char* end = nullptr;
      double value = strtod(argv[++i], &end);
      if (*end != 0 || value <= 0) return false;
      if (argument == "--seconds") {
        options->seconds = value;
      } else {
        options->threads = static_cast<unsigned>(value);
      }
    } else if (options->module.empty() && argument.compare(0, 2, "--") != 0) {
      options->module = argument;
    } else {
      return false;
    }
  }
  return !options->module.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    fprintf(stderr, "usage: %s MODULE [--seconds N] [--threads N]\n", argv[0]);
    return 2;
  }
  if (options.threads == 0) {
    options.threads = std::max(2u, std::min(4u, std::thread::hardware_concurrency()));
  }
  sim::ModuleLibrary library(options.module);
  if (!library.loaded()) {
    printf("PROBLEM: %s: %s\n", options.module.c_str(), library.error().c_str());
    return 1;
  }
  std::string why;
  if (!soak::ObserveRuntimeCheckReports(library, &why)) {
    printf("PROBLEM: runtime-check reports cannot be observed: %s\n", why.c_str());
    return 1;
  }

  auto started = std::chrono::steady_clock::now();
  auto soakPointer = std::make_unique<Soak>();
  Soak& soak = *soakPointer;
  soak.library = &library;
  const char* const transientNames[] = {"transient subscriber 1", "transient subscriber 2",
                                        "transient subscriber 3"};
  for (int i = 0; i < 3; ++i) {
    soak.transients[i] = std::make_unique<SoakSubscriber>(transientNames[i], kTransientSlot,
                                                          Reading::kSequenceByName);
  }
  PrepareHost(soak.host);
  soak.plugin = CreatePlugin(library, soak.host.services, false);
  if (soak.plugin == nullptr) {
    AllProblems().Print();
    return 1;
  }
  Expect(soak.plugin->Subscribe(&soak.first, 3, kFirstKeys), result::kNoError, "Subscribe");
  Expect(soak.plugin->Subscribe(&soak.second, 2, kSecondKeys), result::kNoError, "Subscribe");

  std::vector<soak::Source> sources;
  for (unsigned t = 0; t < options.threads; ++t) sources.push_back(soak::MakeSource(int32_t(t)));
  std::vector<std::string> messageNames(options.threads + 1);
  std::vector<corvid::CorvidObject*> messageObjects;
  for (unsigned t = 0; t < options.threads; ++t) {
    messageObjects.push_back(MakeMessageObject(soak.host, sources[t], &messageNames[t]));
  }
  corvid::CorvidObject* cycleMessageObject =
      MakeMessageObject(soak.host, soak.cycleSource, &messageNames[options.threads]);

  std::vector<std::thread> threads;
  for (unsigned t = 0; t < options.threads; ++t) {
    threads.emplace_back(DeliverMessages, std::ref(soak), std::cref(sources[t]), messageObjects[t]);
  }
  threads.emplace_back(CycleSubscriptions, std::ref(soak));
  threads.emplace_back(CyclePlugins, std::ref(soak), cycleMessageObject);
  // Corvid logs every call and keeps every object it made: both are emptied of what is
  // done with while the soak runs, so they stay small.
  auto deadline = started + std::chrono::duration<double>(options.seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    soak.host.corvid.ClearCalls();
    soak.host.corvid.ForgetDisposedObjects();
  }
  soak.stop.store(true);
  for (std::thread& thread : threads) thread.join();
  double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Every delivery of a steady subscriber's keys reached it exactly once.
  if (soak.first.received() != soak.figures.firstExpected.load() ||
      soak.second.received() != soak.figures.secondExpected.load()) {
    Problem("the steady subscribers received " + std::to_string(soak.first.received()) + " and " +
            std::to_string(soak.second.received()) + " deliveries, not " +
            std::to_string(soak.figures.firstExpected.load()) + " and " +
            std::to_string(soak.figures.secondExpected.load()));
  }
  ExpectReferences(soak.first, 2, "at the end of the soak");
  ExpectReferences(soak.second, 2, "at the end of the soak");
  Expect(soak.plugin->Unsubscribe(&soak.first), result::kNoError, "the final Unsubscribe");
  Expect(soak.plugin->Unsubscribe(&soak.second), result::kNoError, "the final Unsubscribe");
  // With nobody subscribed no class is registered any more.
  Expect(soak.host.corvid.Deliver(kClassA, 1, messageObjects[0], nullptr, 0), sim::kNoReceiver,
         "a delivery after the final Unsubscribe");
  uint32_t left = soak.plugin->Release();
  if (left != 0) Problem("the shared plug-in kept " + std::to_string(left) + " references");
  ExpectReferences(soak.first, 1, "after the final Unsubscribe");
  ExpectReferences(soak.second, 1, "after the final Unsubscribe");
  for (const auto& transient : soak.transients) ExpectReferences(*transient, 1, "at the end");
  if (!soak.host.Balanced(&why)) Problem("the shared host is not balanced: " + OneLine(why));
  ExpectOnlyLive(soak.host, messageNames, "at the end");
  Expect(library.canUnloadModule()(), result::kNoError, "zelCanUnloadModule at the end");
  if (soak::RuntimeCheckReportsSeen() != 0) {
    Problem("runtime-check reports: " + std::to_string(soak::RuntimeCheckReportsSeen()));
  }

  AllProblems().Print();
  uint64_t problems = AllProblems().count();
  printf(
      "soak: %.1f s, %u delivering threads, %llu deliveries (%llu to transient subscribers), "
      "%llu subscribe cycles, %llu plug-in cycles, %s\n",
      elapsed, options.threads, static_cast<unsigned long long>(soak.figures.deliveries.load()),
      static_cast<unsigned long long>(soak.figures.transientDeliveries.load()),
      static_cast<unsigned long long>(soak.figures.subscribeCycles.load()),
      static_cast<unsigned long long>(soak.figures.pluginCycles.load()),
      problems == 0
          ? "all checks passed"
          : (std::to_string(problems) + (problems == 1 ? " problem" : " problems")).c_str());
  fflush(stdout);
  return problems == 0 ? 0 : 1;
}
