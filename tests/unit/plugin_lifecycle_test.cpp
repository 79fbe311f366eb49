// Creation, initialisation and teardown of the plug-in through the class factory, against
// the simulated host and Corvid.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bridge/corvid_root.h"
#include "bridge/dispatch.h"
#include "hdcorvid/plugin.h"
#include "module/factory.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "tests/support/check_reports.h"
#include "zel/rtl/error_handling/result_codes.h"

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace {

using hdcorvid::IMessageSubscription;
using hdcorvid::IPluginSecondary;
using Calls = std::vector<std::string>;
namespace result = zel::result;

constexpr uint32_t kUnknownIid = 0x12345678;

// The exact Corvid calls of one successful initialisation, in order. The failure table further
// down picks its steps out by index, so entries added or moved here must be carried over there.
const Calls kInitialiseCalls = {
    "root.RequestModule(\"params.ppl\", 10, -12)",
    "root.MakeChildObject(9, 0, 0) -> object1",
    "object1.WritePointerProperty(0x20c01001, ptr)",
    "object1.WritePointerProperty(0x21f01000, ptr)",
    "object1.FinishCreation()",
};

// Hands the caller one reference. A failed expectation does not stop this helper, so the result
// may be null and CreateOn checks for that.
zel::IObjectFactory* MakeFactory(sim::Host& host) {
  zel::IObject* object = nullptr;
  EXPECT_EQ(hdcorvid::GetObjectFactory(&host.services, hdcorvid::kPluginClassId, &object),
            result::kNoError);
  return static_cast<zel::IObjectFactory*>(object);
}

// Creates through a factory that is released again at once.
zel::ResultCode CreateOn(sim::Host& host, zel::InterfaceId iid, void** out) {
  zel::IObjectFactory* factory = MakeFactory(host);
  if (factory == nullptr) return result::kUnexpected;
  zel::ResultCode created = factory->CreateInstance(&host.services, iid, out);
  // Reaching zero here, whether or not the creation succeeded, shows that a plug-in keeps no
  // reference to the factory that made it.
  EXPECT_EQ(factory->Release(), 0u);
  return created;
}

// Every test on this fixture must release whatever it made from host_ before it ends, because
// TearDown demands a balanced host and the module count the test started with.
class PluginLifecycle : public ::testing::Test {
 protected:
  // Taken as a baseline rather than assumed to be zero, so an object leaked by one test is charged
  // to that test and not to those after it.
  void SetUp() override { countBefore_ = hdcorvid::ModuleObjectCount(); }

  void TearDown() override {
    std::string why;
    EXPECT_TRUE(host_.Balanced(&why)) << why;
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
  }

  // The leading colons are needed: inside the class the plain name finds this member, which takes
  // no host.
  zel::IObjectFactory* MakeFactory() { return ::MakeFactory(host_); }
  zel::ResultCode Create(zel::InterfaceId iid, void** out) { return CreateOn(host_, iid, out); }

  // Picks the texts of one trace level, in the order they were traced, so that lines of other
  // levels do not disturb a comparison.
  std::vector<std::string> TraceTexts(int32_t level) const {
    std::vector<std::string> texts;
    for (const sim::TraceLine& line : host_.tracer.Lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  sim::Host host_;
  int32_t countBefore_ = 0;
};

TEST_F(PluginLifecycle, UnloadIsRefusedWhileAFactoryOrPluginLives) {
  // The unload answer covers the whole module, so the kNoError below can only be expected if no
  // object is left over from elsewhere.
  ASSERT_EQ(countBefore_, 0);
  EXPECT_EQ(zelCanUnloadModule(), result::kNoError);
  zel::IObjectFactory* factory = MakeFactory();
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), 1);
  EXPECT_EQ(zelCanUnloadModule(), result::kFalse);
  void* plugin = nullptr;
  ASSERT_EQ(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &plugin),
            result::kNoError);
  EXPECT_EQ(factory->Release(), 0u);
  // The count went to 1 for the factory and the plug-in added its own, so after the factory is
  // gone the plug-in alone still holds the module in memory.
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), 1);
  EXPECT_EQ(zelCanUnloadModule(), result::kFalse);
  EXPECT_EQ(static_cast<IMessageSubscription*>(plugin)->Release(), 0u);
  EXPECT_EQ(zelCanUnloadModule(), result::kNoError);
}

TEST_F(PluginLifecycle, OnlyThePluginClassHasAFactory) {
  for (uint32_t classId : {0u, 1u, hdcorvid::kPluginClassId + 1, 0xFFFFFFFFu}) {
    // The out pointer starts as a non-null dummy that is never dereferenced. Only a call that
    // really clears it on failure passes the null check.
    zel::IObject* object = reinterpret_cast<zel::IObject*>(&classId);
    EXPECT_EQ(hdcorvid::GetObjectFactory(&host_.services, classId, &object),
              result::kNotImplemented);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
  }
}

TEST_F(PluginLifecycle, FactoryAnswersOnlyItsOwnInterfaces) {
  zel::IObjectFactory* factory = MakeFactory();
  for (zel::InterfaceId iid : {zel::iid::kObject, zel::iid::kObjectFactory}) {
    void* same = nullptr;
    EXPECT_EQ(factory->QueryInterface(iid, &same), result::kNoError);
    EXPECT_EQ(same, factory);
    // The query raised the count from 1 to 2, so giving that reference back must answer 1.
    EXPECT_EQ(factory->Release(), 1u);
  }
  void* other = factory;
  EXPECT_EQ(factory->QueryInterface(hdcorvid::iid::kMessageSubscription, &other),
            result::kInterfaceNotSupported);
  EXPECT_EQ(other, nullptr);
  // An answer of 2 proves that the refused query above took no reference; had it kept one, this
  // would be 3.
  EXPECT_EQ(factory->AddRef(), 2u);
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(PluginLifecycle, InitialiseBindsAReceiverAndTeardownDisposesOfIt) {
  void* out = nullptr;
  ASSERT_EQ(Create(hdcorvid::iid::kMessageSubscription, &out), result::kNoError);
  auto* plugin = static_cast<IMessageSubscription*>(out);
  EXPECT_EQ(host_.corvid.Calls(), kInitialiseCalls);
  // The context property holds the address of the IMessageSubscription interface, so code that
  // reads it back from a void pointer has to cast to that type and no other.
  EXPECT_EQ(host_.corvid.PointerProperty("object1", corvid::kReceiverContextProperty), plugin);
  EXPECT_EQ(host_.corvid.PointerProperty("object1", corvid::kReceiveProcedureProperty),
            reinterpret_cast<void*>(&hdcorvid::ReceiveProcedure));
  EXPECT_EQ(hdcorvid::CorvidRootPointer(), host_.corvid.Root());
  EXPECT_TRUE(TraceTexts(300).empty());

  host_.corvid.ClearCalls();
  // Going from 1 to 2 and back must leave Corvid alone; the call list was cleared just before, so
  // the single DisposeObject can only come from the last release.
  EXPECT_EQ(plugin->AddRef(), 2u);
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_EQ(plugin->Release(), 0u);
  EXPECT_EQ(host_.corvid.Calls(), Calls{"object1.DisposeObject()"});
  EXPECT_EQ(host_.corvid.LiveObjects().size(), 0u);
  // Teardown disposes of the child object but does not clear the module-wide root pointer.
  EXPECT_EQ(hdcorvid::CorvidRootPointer(), host_.corvid.Root());
}

TEST_F(PluginLifecycle, BothInterfacesShareOneObjectAndOneCount) {
  void* out = nullptr;
  ASSERT_EQ(Create(hdcorvid::iid::kPluginSecondary, &out), result::kNoError);
  auto* secondary = static_cast<IPluginSecondary*>(out);
  EXPECT_EQ(secondary->SecondaryMethod(nullptr), result::kNoError);

  void* main = nullptr;
  // The reference count is 1 after creation, 2 after this query and 3 after the next one. The
  // releases at the end count down 2, 1, 0 across both interfaces, which works only if they share
  // one counter.
  ASSERT_EQ(secondary->QueryInterface(zel::iid::kObject, &main), result::kNoError);
  void* secondaryAgain = nullptr;
  // The cast from void adjusts no address, so it relies on kObject being answered with the
  // plug-in's IMessageSubscription interface. Coming back to the same secondary pointer shows the
  // round trip is stable.
  ASSERT_EQ(static_cast<IMessageSubscription*>(main)->QueryInterface(
                hdcorvid::iid::kPluginSecondary, &secondaryAgain),
            result::kNoError);
  EXPECT_EQ(secondaryAgain, secondary);
  void* unsupported = main;
  EXPECT_EQ(secondary->QueryInterface(kUnknownIid, &unsupported), result::kInterfaceNotSupported);
  EXPECT_EQ(unsupported, nullptr);

  EXPECT_EQ(static_cast<IMessageSubscription*>(main)->Release(), 2u);
  EXPECT_EQ(secondary->Release(), 1u);
  // One reference is still held, so the receiver must survive; it goes with the last release and
  // exactly once.
  EXPECT_EQ(host_.corvid.DisposeCount("object1"), 0);
  EXPECT_EQ(secondary->Release(), 0u);
  EXPECT_EQ(host_.corvid.DisposeCount("object1"), 1);
}

TEST_F(PluginLifecycle, UnsupportedInterfaceTearsTheNewPluginDownAgain) {
  void* out = &out;
  EXPECT_EQ(Create(kUnknownIid, &out), result::kInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  // That object1 was made and disposed of shows the order: the plug-in is fully initialised first,
  // and only then asked for the interface it lacks.
  EXPECT_EQ(host_.corvid.DisposeCount("object1"), 1);
}

// One service lookup to spoil. A lookupResult of kNoError stands for a lookup that claims success
// but delivers null.
struct MissingServiceCase {
  const char* name;
  zel::InterfaceId missing;
  zel::ResultCode lookupResult;
  zel::ResultCode expected;
  std::vector<std::string> constructionLines;  // level 300 lines, by prefix
};

TEST_F(PluginLifecycle, MissingServicesAreReportedWithTheLookupResult) {
  const zel::ResultCode kNotFound = result::kNotFound;
  // A missing allocator or tracer gives back the lookup's own result, with nothing traced. A
  // missing root provider is met only during initialisation, where the tracer is already at hand,
  // so it adds a line and the result becomes kUnspecifiedError.
  const std::vector<MissingServiceCase> cases = {
      {"allocator", zel::iid::kAllocator, kNotFound, kNotFound, {}},
      {"tracer", zel::iid::kTracer, kNotFound, kNotFound, {}},
      {"root provider",
       zel::iid::kCorvidRootProvider,
       kNotFound,
       result::kUnspecifiedError,
       {"Failed to construct object; result = 8000004b"}},
      // A lookup that succeeds without a service is a failed check and a clean failure:
      // nothing is taken from the process heap and given to the host allocator, or back.
      {"allocator success with null",
       zel::iid::kAllocator,
       result::kNoError,
       result::kUnexpected,
       {}},
      {"tracer success with null", zel::iid::kTracer, result::kNoError, result::kUnexpected, {}},
      {"root provider success with null",
       zel::iid::kCorvidRootProvider,
       result::kNoError,
       result::kUnspecifiedError,
       {"Failed to construct object; result = 8000004b"}},
  };
  for (const MissingServiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own host, so a spoilt lookup cannot carry over into the next one.
    sim::Host host;
    host.services.FailLookup(c.missing, c.lookupResult);
    testsupport::CheckReportScope reports;
    zel::IObject* factoryObject = nullptr;
    ASSERT_EQ(hdcorvid::GetObjectFactory(&host.services, hdcorvid::kPluginClassId, &factoryObject),
              result::kNoError);
    auto* factory = static_cast<zel::IObjectFactory*>(factoryObject);
    void* out = &out;
    EXPECT_EQ(factory->CreateInstance(&host.services, hdcorvid::iid::kMessageSubscription, &out),
              c.expected);
    EXPECT_EQ(out, nullptr);
    factory->Release();
    EXPECT_TRUE(host.corvid.Calls().empty());
    std::vector<std::string> lines;
    // Lines of all levels are collected and compared whole, so an extra line of any kind fails the
    // case as well.
    for (const sim::TraceLine& line : host.tracer.Lines()) lines.push_back(line.text);
    EXPECT_EQ(lines, c.constructionLines);
    // Only a success that comes with null breaks a promise and is reported as a failed check; a
    // lookup that admits failure is an ordinary outcome.
    EXPECT_EQ(reports.reports(), c.lookupResult == result::kNoError ? 1u : 0u);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

TEST_F(PluginLifecycle, FailingAllocatorGivesOutOfMemory) {
  // The first allocation from the host fails, so no plug-in exists to be initialised and Corvid
  // must see no call at all.
  host_.allocator.FailAllocation(1);
  void* out = &out;
  EXPECT_EQ(Create(hdcorvid::iid::kMessageSubscription, &out), result::kOutOfMemory);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TraceTexts(300),
            std::vector<std::string>{"Exception during object construction: bad allocation"});
  EXPECT_TRUE(host_.corvid.Calls().empty());
}

// One operation to fail and the occurrence of it that fails, counted from 1; two writes happen, so
// the second needs its own row.
struct InitialiseFailureCase {
  const char* operation;
  uint64_t nth;
  Calls calls;  // every Corvid call, teardown included
};

TEST_F(PluginLifecycle, EachFailingInitialiseStepIsTracedAndUndone) {
  const std::string request = kInitialiseCalls[0];
  const std::string make = kInitialiseCalls[1];
  const std::string writeContext = kInitialiseCalls[2];
  const std::string writeProcedure = kInitialiseCalls[3];
  const std::string finish = kInitialiseCalls[4];
  const std::string dispose = "object1.DisposeObject()";
  // Before MakeChildObject succeeds there is nothing to undo, so those rows end without a dispose;
  // its failed call is also logged without the arrow and object name. Each later failure ends with
  // one DisposeObject. For example, failing the second write gives request, make, both writes,
  // then dispose, and FinishCreation is never reached.
  const std::vector<InitialiseFailureCase> cases = {
      {"GetRoot", 1, {}},
      {"RequestModule", 1, {request}},
      {"MakeChildObject", 1, {request, "root.MakeChildObject(9, 0, 0)"}},
      {"WritePointerProperty", 1, {request, make, writeContext, dispose}},
      {"WritePointerProperty", 2, {request, make, writeContext, writeProcedure, dispose}},
      {"FinishCreation", 1, {request, make, writeContext, writeProcedure, finish, dispose}},
  };
  for (const InitialiseFailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " #" + std::to_string(c.nth));
    sim::Host host;
    // The root comes from the host's provider and not from a Corvid object, so its failure has to
    // be set up in a different place.
    if (std::string(c.operation) == "GetRoot") {
      host.rootProvider.FailGetRoot(result::kNotFound);
    } else {
      host.corvid.FailOperation(c.operation, -1, c.nth);
    }
    void* out = &out;
    EXPECT_EQ(CreateOn(host, hdcorvid::iid::kMessageSubscription, &out), result::kUnspecifiedError);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host.corvid.Calls(), c.calls);
    EXPECT_EQ(host.corvid.LiveObjects().size(), 0u);
    // Must be fatal, because the lines below index the first entry.
    ASSERT_EQ(host.tracer.Lines().size(), 1u);
    EXPECT_EQ(host.tracer.Lines()[0].level, 300);
    EXPECT_EQ(host.tracer.Lines()[0].text, "Failed to construct object; result = 8000004b");
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

#if !defined(_WIN32)
// withServices chooses between the host's services and a null pointer. Without a tracer to be
// found, the same failure must pass silently.
struct FactoryStorageCase {
  const char* name;
  bool withServices;
  bool tracerFound;
  std::vector<std::string> traced;  // level 300
};

// The factory's block from the process heap cannot be had: out of memory, traced when the
// host's tracer can be found, and nothing made, counted or kept.
TEST_F(PluginLifecycle, FactoryStorageFailureGivesOutOfMemoryAndMakesNothing) {
  const FactoryStorageCase cases[] = {
      {"traced", true, true, {"Exception during object construction: bad allocation"}},
      {"no host services", false, false, {}},
      {"no tracer", true, false, {}},
  };
  for (const FactoryStorageCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Host host;
    if (!c.tracerFound) host.services.FailLookup(zel::iid::kTracer, result::kNotFound);
    const int64_t blocksBefore = zel::platform::testing::OutstandingHeapBlocks();
    zel::IObject* object = reinterpret_cast<zel::IObject*>(&host);
    // Set up last, after the host and the baseline, so that the factory's own block is the first
    // allocation to meet it.
    zel::platform::testing::FailHeapAllocation(1);
    EXPECT_EQ(hdcorvid::GetObjectFactory(c.withServices ? &host.services : nullptr,
                                         hdcorvid::kPluginClassId, &object),
              result::kOutOfMemory);
    // Disarms the failure at once, so that an unused one cannot hit a later allocation.
    zel::platform::testing::FailHeapAllocation(0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore_);
    EXPECT_EQ(zel::platform::testing::OutstandingHeapBlocks(), blocksBefore);
    std::vector<std::string> traced;
    for (const sim::TraceLine& line : host.tracer.Lines()) {
      EXPECT_EQ(line.level, 300);
      traced.push_back(line.text);
    }
    EXPECT_EQ(traced, c.traced);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}

TEST_F(PluginLifecycle, SemaphoreCreationFailureFailsInitialiseBeforeAnyCorvidCall) {
  // Initialisation creates more than one semaphore, so failing the first and failing the second
  // are both tried; either must stop it before Corvid is touched.
  for (uint64_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    sim::Host host;
    zel::platform::testing::FailSemaphoreCreation(nth, 8);
    void* out = &out;
    EXPECT_EQ(CreateOn(host, hdcorvid::iid::kMessageSubscription, &out), result::kUnspecifiedError);
    zel::platform::testing::FailSemaphoreCreation(0, 0);
    EXPECT_TRUE(host.corvid.Calls().empty());
    EXPECT_EQ(host.tracer.Lines().size(), 1u);
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
  }
}
#endif

TEST_F(PluginLifecycle, NullHostServicesIsAFailedCheckAndAClearResult) {
  testsupport::CheckReportScope checks;
  zel::IObjectFactory* factory = MakeFactory();
  void* out = &out;
  EXPECT_EQ(factory->CreateInstance(nullptr, hdcorvid::iid::kMessageSubscription, &out),
            result::kInvalidArgument);
  EXPECT_EQ(out, nullptr);
  // At least one report is asked for, not an exact number, so further checks on the same path may
  // be added without breaking this test.
  EXPECT_GE(checks.reports(), 1u);
  factory->Release();
}

TEST_F(PluginLifecycle, SecondPluginOverwritesTheModuleWideRoot) {
  sim::Host other;
  void* first = nullptr;
  ASSERT_EQ(Create(hdcorvid::iid::kMessageSubscription, &first), result::kNoError);
  void* second = nullptr;
  ASSERT_EQ(CreateOn(other, hdcorvid::iid::kMessageSubscription, &second), result::kNoError);
  // There is one root pointer for the module and the latest initialisation wins, even while the
  // first plug-in is still alive.
  EXPECT_EQ(hdcorvid::CorvidRootPointer(), other.corvid.Root());
  static_cast<IMessageSubscription*>(first)->Release();
  static_cast<IMessageSubscription*>(second)->Release();
  EXPECT_EQ(hdcorvid::CorvidRootPointer(), other.corvid.Root());
  std::string why;
  // TearDown examines host_ only, so the second host has to be checked here.
  EXPECT_TRUE(other.Balanced(&why)) << why;
}

}  // namespace

namespace {

// Counts change by interlocked steps only: threads adding and releasing references at once
// leave exactly the owner's reference (ThreadSanitizer watches the rest).
TEST_F(PluginLifecycle, ReferencesMayComeAndGoOnManyThreadsAtOnce) {
  zel::IObjectFactory* factory = MakeFactory();
  void* out = nullptr;
  ASSERT_EQ(factory->CreateInstance(&host_.services, hdcorvid::iid::kMessageSubscription, &out),
            result::kNoError);
  auto* plugin = static_cast<IMessageSubscription*>(out);
  testsupport::CheckReportScope reports;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        // Each thread adds before it releases, and the owner's reference is held throughout, so
        // neither count can reach zero inside the loops.
        factory->AddRef();
        plugin->AddRef();
        plugin->Release();
        factory->Release();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(reports.reports(), 0u);
  // The count cannot be read directly, so it is probed: an answer of 2 means exactly one reference
  // was left after 20000 pairs from the four threads.
  EXPECT_EQ(plugin->AddRef(), 2u);
  EXPECT_EQ(plugin->Release(), 1u);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(plugin->Release(), 0u);
}

}  // namespace
