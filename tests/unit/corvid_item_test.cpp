// The Corvid object wrappers against the simulated host and Corvid: creation in host
// storage, every Corvid call they make, their results, the GetIo trace lines and the
// disposal of every Corvid object they own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "hdcorvid/corvid_item.h"
#include "module/object_count.h"
#include "sim/host.h"
#include "tests/support/check_reports.h"
#include "wrappers/corvid_wrappers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

using corvid::CorvidObject;
using hdcorvid::CorvidItemEnumWrapper;
using hdcorvid::CorvidItemWrapper;
using hdcorvid::ICorvidItem;
using hdcorvid::ICorvidItemEnum;
using Calls = std::vector<std::string>;
using Texts = std::vector<std::string>;
namespace result = zel::result;

// These two level-700 lines bracket the IOCreate call in GetIo. The second is expected only after
// IOCreate has succeeded, so the cases where it fails expect kBegin alone, and cases that never
// reach IOCreate expect neither.
constexpr char kBegin[] = "HdCorvidPlugin::GetIo IOCreate begin";
constexpr char kEnd[] = "HdCorvidPlugin::GetIo IOCreate end";
// Starts a level-300 line. Tests give the full text where they pin the cause, as with "bad
// allocation", and the bare prefix where the rest may vary; ConstructionLines makes the second
// form comparable.
constexpr char kConstructionPrefix[] = "Exception during object construction: ";
// Stands for a code that the host or its adapter returns itself. The wrappers must hand it on
// unchanged, so tests expect exactly this value back.
constexpr zel::ResultCode kHostOwnCode = static_cast<zel::ResultCode>(0x80010102u);
// Unlike a host code, this value must not reach the caller. Failures of IOCreate, OpenChild,
// PrepareItem and ResetEnumeration become kUnspecifiedError, and a failure of StepEnumeration
// becomes kFalse.
constexpr zel::ResultCode kCorvidFailure = -7;
constexpr uint32_t kUnknownIid = 0x12345678u;

// No exception leaves an operation the host calls: every one is noexcept, so a throwing
// call inside would have to be caught and mapped there.
template <class T>
T& Any() noexcept;  // unevaluated operands only
// The noexcept operator does not evaluate its operand, so Any needs no definition and the null
// arguments are never used. Any must itself be noexcept, because one call in the operand that may
// throw would make the whole result false.
static_assert(noexcept(Any<CorvidItemWrapper>().AddRef()), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().Release()), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().QueryInterface(0, nullptr)), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().GetEnumerator(nullptr)), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().GetIo(nullptr)), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().Reserved5()), "item");
static_assert(noexcept(Any<CorvidItemWrapper>().Reserved6()), "item");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().AddRef()), "enumerator");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().Release()), "enumerator");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().QueryInterface(0, nullptr)), "enumerator");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().Reset()), "enumerator");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().Next(nullptr)), "enumerator");
static_assert(noexcept(Any<CorvidItemEnumWrapper>().Reserved5()), "enumerator");
// The two creation functions make the same promise although they allocate and construct, so a
// failed allocation has to come back as a result code.
static_assert(noexcept(hdcorvid::CreateItemWrapper(nullptr, nullptr)), "creation");
static_assert(noexcept(hdcorvid::CreateItemEnumWrapper(nullptr, nullptr)), "creation");

// Stands in an out parameter that a failing call must leave alone.
template <class T>
T* Untouched() {
  // The static gives one fixed address for each T, so a later call of Untouched with the same T
  // yields an equal pointer. No T lives there: compare the pointer, but never call through it or
  // release it.
  static char marker;
  return reinterpret_cast<T*>(&marker);
}

// One simulated host with the IO adapter registered. When it goes, every block, reference,
// wrapper and IO object must be back and only the kept Corvid objects still live.
struct Scene {
  // The count belongs to the module and not to this host, so tests compare against this starting
  // value and not against zero.
  Scene() : countBefore(hdcorvid::ModuleObjectCount()) {
    // Registered for every scene, so a case without an adapter has to arrange a failing lookup
    // itself.
    host.services.SetService(zel::iid::kCorvidIoAdapter, &host.ioAdapter);
  }
  // The destructor body runs before the members are destroyed, so the host can still be asked. A
  // test must therefore release each of its wrappers and IO objects before its Scene leaves scope.
  ~Scene() {
    std::string why;
    EXPECT_TRUE(host.Balanced(&why)) << why;
    // With kept empty, the default, every Corvid object must be gone. A test that makes a preset
    // IO object has to name it in kept, or this comparison fails.
    EXPECT_EQ(host.corvid.LiveObjects(), kept);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore);
  }

  // A new item object showing node, attached to a new item wrapper.
  CorvidItemWrapper* Item(const std::string& node, bool enumerable,
                          CorvidObject* presetIo = nullptr) {
    CorvidItemWrapper* item = nullptr;
    // A fatal ASSERT needs a function returning void, so a failed creation is only recorded here
    // and null is returned. Callers check for null before they use the item.
    EXPECT_EQ(hdcorvid::CreateItemWrapper(&host.services, &item), result::kNoError);
    // Attach hands the new item object to the wrapper, which disposes of it. presetIo is only lent
    // and stays with the caller.
    if (item != nullptr) item->Attach(host.corvid.MakeItem(node), enumerable, presetIo);
    return item;
  }

  // Keeps the order in which the lines were written. Tests ask for level 700 to see the GetIo
  // trace and for level 300 to see construction failures.
  Texts Lines(int32_t level) const {
    Texts texts;
    for (const sim::TraceLine& line : host.tracer.Lines()) {
      if (line.level == level) texts.push_back(line.text);
    }
    return texts;
  }

  size_t Lookups(zel::InterfaceId iid) const {
    // Kept in a local so that begin and end surely belong to the same container. Failed lookups
    // count too: the GetIo case without an adapter still expects one.
    const auto lookups = host.services.Lookups();
    return static_cast<size_t>(std::count(lookups.begin(), lookups.end(), iid));
  }

  sim::Host host;
  Calls kept;  // Corvid objects the wrappers do not own
  int32_t countBefore;
};

// The level-300 lines, with each line that has the construction prefix cut to it unless
// an exact line is expected at its place.
Texts ConstructionLines(const Scene& scene, const Texts& expected) {
  Texts lines = scene.Lines(300);
  // Stops at the shorter list and never adds or drops a line, so a missing or surplus line still
  // makes the comparison fail.
  for (size_t i = 0; i < lines.size() && i < expected.size(); ++i) {
    // rfind with position 0 can match only at the very start of the line. When the prefix alone is
    // expected, a line of prefix plus some cause is cut to the prefix; when prefix plus "bad
    // allocation" is expected, the line stays whole and must match exactly.
    if (expected[i] == kConstructionPrefix && lines[i].rfind(kConstructionPrefix, 0) == 0) {
      lines[i] = kConstructionPrefix;
    }
  }
  return lines;
}

// The two wrapper classes seen through IObject, for what they share.
struct WrapperKind {
  const char* name;
  // Must write the out pointer only when a wrapper was made, so that the failure tests can see
  // whether their marker survived.
  std::function<zel::ResultCode(zel::IHostServices*, zel::IObject**)> create;
  zel::InterfaceId ownIid;
  // The interface of the other wrapper class, which this one must refuse.
  zel::InterfaceId otherIid;
  // Takes only objects that came from create of the same kind, because it casts them down without
  // a check.
  std::function<std::vector<zel::ResultCode>(zel::IObject*)> reservedOperations;
};

std::vector<WrapperKind> WrapperKinds() {
  return {
      {"item",
       [](zel::IHostServices* services, zel::IObject** out) {
         CorvidItemWrapper* item = nullptr;
         zel::ResultCode created = hdcorvid::CreateItemWrapper(services, &item);
         // The conversion goes through ICorvidItem, which makes the cast back from IObject in
         // reservedOperations valid. Without the null check, a failed creation would overwrite the
         // caller's marker.
         if (item != nullptr) *out = static_cast<ICorvidItem*>(item);
         return created;
       },
       hdcorvid::iid::kCorvidItem, hdcorvid::iid::kCorvidItemEnum,
       [](zel::IObject* object) {
         auto* item = static_cast<ICorvidItem*>(object);
         return std::vector<zel::ResultCode>{item->Reserved5(), item->Reserved6()};
       }},
      {"enumerator",
       [](zel::IHostServices* services, zel::IObject** out) {
         CorvidItemEnumWrapper* enumerator = nullptr;
         zel::ResultCode created = hdcorvid::CreateItemEnumWrapper(services, &enumerator);
         if (enumerator != nullptr) *out = static_cast<ICorvidItemEnum*>(enumerator);
         return created;
       },
       hdcorvid::iid::kCorvidItemEnum, hdcorvid::iid::kCorvidItem,
       [](zel::IObject* object) {
         return std::vector<zel::ResultCode>{static_cast<ICorvidItemEnum*>(object)->Reserved5()};
       }},
  };
}

TEST(CorvidWrappers, LiveInHostStorageHoldTheServicesAndAnswerTheirOwnInterface) {
  for (const WrapperKind& kind : WrapperKinds()) {
    SCOPED_TRACE(kind.name);
    Scene scene;
    sim::Host& host = scene.host;
    zel::IObject* wrapper = nullptr;
    ASSERT_EQ(kind.create(&host.services, &wrapper), result::kNoError);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), scene.countBefore + 1);
    // Exactly one block comes from the host allocator, so the wrapper needs no second allocation
    // while it is being created.
    EXPECT_EQ(host.allocator.AllocateCalls(), 1u);
    EXPECT_EQ(host.allocator.OutstandingBlocks(), 1);
    // The order matters to the failure cases further down. The first allocator lookup precedes the
    // allocation; the second allocator lookup and the tracer lookup happen once the storage
    // exists.
    EXPECT_EQ(host.services.Lookups(),
              (std::vector<zel::InterfaceId>{zel::iid::kAllocator, zel::iid::kAllocator,
                                             zel::iid::kTracer}));
    // The allocator was looked up twice and the tracer once, yet both end at 2. The allocator
    // reference used to get the storage is therefore not kept beside the one the wrapper holds.
    EXPECT_EQ(host.allocator.References(), 2);
    EXPECT_EQ(host.tracer.References(), 2);
    EXPECT_EQ(host.services.References(), 2);

    // A successful query must return the same address for both ids and add one reference. The
    // Release that follows gives that reference back and so returns 1.
    for (zel::InterfaceId iid : {zel::iid::kObject, kind.ownIid}) {
      void* same = nullptr;
      EXPECT_EQ(wrapper->QueryInterface(iid, &same), result::kNoError);
      EXPECT_EQ(same, wrapper);
      EXPECT_EQ(wrapper->Release(), 1u);
    }
    // The missing out pointer is refused even though the id itself is supported.
    EXPECT_EQ(wrapper->QueryInterface(kind.ownIid, nullptr), result::kInvalidArgument);
    for (zel::InterfaceId iid : {kind.otherIid, kUnknownIid}) {
      // Starts out non-null so that the test can tell a cleared pointer from one left alone.
      // QueryInterface clears it on failure, whereas failed creation leaves it as it was.
      void* other = wrapper;
      EXPECT_EQ(wrapper->QueryInterface(iid, &other), result::kInterfaceNotSupported);
      EXPECT_EQ(other, nullptr);
    }
    // The item has two reserved operations and the enumerator one, which gives the lengths 2 and
    // 1. The std::string makes this a comparison of text and not of addresses.
    EXPECT_EQ(kind.reservedOperations(wrapper),
              std::vector<zel::ResultCode>(kind.name == std::string("item") ? 2 : 1,
                                           result::kNotImplemented));
    EXPECT_EQ(wrapper->AddRef(), 2u);
    EXPECT_EQ(wrapper->Release(), 1u);
    EXPECT_TRUE(host.corvid.Calls().empty());
    // The last Release destroys the wrapper and returns its block at once, so wrapper must not be
    // used afterwards.
    EXPECT_EQ(wrapper->Release(), 0u);
    EXPECT_EQ(host.allocator.OutstandingBlocks(), 0);
  }
}

struct CreationFailure {
  const char* name;
  // Runs on a fresh host before creation starts, so the first lookup or allocation it makes fail
  // is the first one that creation performs.
  std::function<void(sim::Host&)> arrange;
  zel::ResultCode expected;
  // Shows how far creation got: 0 when it stopped before asking for storage, 1 when the failure
  // came at the allocation or after it.
  uint64_t allocations;
  Texts constructionLines;
};

TEST(CorvidWrappers, FailedCreationReturnsTheCauseAndGivesEverythingBack) {
  // Reporting a construction failure needs a tracer. When every tracer lookup fails, no line can
  // be written and none is expected; when only the first is refused, a later lookup succeeds and
  // the line appears. Failures before the allocation write no line, because construction has not
  // begun.
  const std::vector<CreationFailure> cases = {
      {"no allocator",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kAllocator, result::kNotFound); },
       result::kNotFound,
       0,
       {}},
      {"the host's own lookup failure",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kAllocator, kHostOwnCode, 1); },
       kHostOwnCode,
       0,
       {}},
      {"no storage",
       [](sim::Host& host) { host.allocator.FailAllocation(1); },
       result::kOutOfMemory,
       1,
       {std::string(kConstructionPrefix) + "bad allocation"}},
      {"allocator gone when the services are taken",
       [](sim::Host& host) {
         // The first allocator lookup still succeeds and supplies the storage, and the second
         // fails while the wrapper is being built. That gives one allocation and one line, and the
         // block must be returned, which the Scene checks at its end.
         host.services.FailLookup(zel::iid::kAllocator, result::kNotFound, 2);
       },
       result::kNotFound,
       1,
       {kConstructionPrefix}},
      {"no tracer at all",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kTracer, result::kNotFound); },
       result::kNotFound,
       1,
       {}},
      {"tracer refused once",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kTracer, kHostOwnCode, 1); },
       kHostOwnCode,
       1,
       {kConstructionPrefix}},
      // A lookup that succeeds without a service: nothing comes from another heap.
      {"allocator lookup succeeds with null",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kAllocator, result::kNoError); },
       result::kUnexpected,
       0,
       {}},
      {"tracer lookup succeeds with null",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kTracer, result::kNoError); },
       result::kUnexpected,
       1,
       {}},
  };
  for (const WrapperKind& kind : WrapperKinds()) {
    for (const CreationFailure& c : cases) {
      SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
      Scene scene;
      c.arrange(scene.host);
      // Must exist before the call, since it gathers the failed checks reported during its
      // lifetime.
      testsupport::CheckReportScope reports;
      zel::IObject* out = Untouched<zel::IObject>();
      EXPECT_EQ(kind.create(&scene.host.services, &out), c.expected);
      // A lookup that succeeds but yields null breaks the host's side of the contract and is
      // reported once as a failed check. An ordinary failure code is a normal outcome and must
      // report nothing.
      EXPECT_EQ(reports.reports(), c.expected == result::kUnexpected ? 1u : 0u);
      EXPECT_EQ(out, Untouched<zel::IObject>());
      EXPECT_EQ(scene.host.allocator.AllocateCalls(), c.allocations);
      EXPECT_EQ(ConstructionLines(scene, c.constructionLines), c.constructionLines);
    }
  }
}

TEST(CorvidWrappers, CreationWithoutHostServicesFailsACheckAndWritesNothing) {
  for (const WrapperKind& kind : WrapperKinds()) {
    SCOPED_TRACE(kind.name);
    // There is no host here and therefore no Scene, so the module count is compared by hand.
    int32_t countBefore = hdcorvid::ModuleObjectCount();
    testsupport::CheckReportScope reports;
    zel::IObject* out = Untouched<zel::IObject>();
    EXPECT_EQ(kind.create(nullptr, &out), result::kInvalidArgument);
    // Only a minimum is set, so the number of checks that notice the null services may change.
    EXPECT_GE(reports.reports(), 1u);
    EXPECT_EQ(out, Untouched<zel::IObject>());
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), countBefore);
  }
}

TEST(CorvidItem, OwnsTheAttachedObjectAndClosesItOnceButNeverThePresetIo) {
  Scene scene;
  sim::Corvid& corvid = scene.host.corvid;
  CorvidItemWrapper* item = nullptr;
  ASSERT_EQ(hdcorvid::CreateItemWrapper(&scene.host.services, &item), result::kNoError);
  // The simulation numbers its objects in order of creation, and the expected call texts use those
  // names. Swapping these three lines would change which object each name means.
  CorvidObject* first = corvid.MakeItem("first");    // object1
  CorvidObject* preset = corvid.MakeObject();        // object2
  CorvidObject* second = corvid.MakeItem("second");  // object3
  scene.kept = {"object2"};

  item->Attach(first, true, preset);
  // Attaching the object that is already held must not dispose of it, or the wrapper would be left
  // with a closed object. The flag and the preset may still differ from the first call.
  item->Attach(first, false, nullptr);
  EXPECT_TRUE(corvid.Calls().empty());
  // A different object replaces the old one, which the wrapper owned and must close now, as
  // nothing else will.
  item->Attach(second, true, preset);
  EXPECT_EQ(corvid.Calls(), Calls{"object1.DisposeObject()"});
  // Closes only the object held at the end. The preset was passed to Attach twice and still gets
  // no DisposeObject call, so it stays alive as scene.kept says.
  EXPECT_EQ(item->Release(), 0u);
  EXPECT_EQ(corvid.Calls(), (Calls{"object1.DisposeObject()", "object3.DisposeObject()"}));
  EXPECT_EQ(corvid.DisposeCount("object1"), 1);
  EXPECT_EQ(corvid.DisposeCount("object3"), 1);
  EXPECT_EQ(scene.host.allocator.OutstandingBlocks(), 0);
}

// The item object is object1; a preset IO object, when there is one, object2.
struct GetIoCase {
  const char* name;
  bool enumerable;
  bool preset;
  std::function<void(sim::Host&)> arrange;
  zel::ResultCode expected;
  // The complete list in order, so an extra or missing Corvid call fails the case.
  Calls corvidCalls;
  Calls wrapCalls;
  Texts lines;
  // Is 0 where GetIo gives up before it needs the adapter, that is, when the item is enumerable
  // without a preset or when IOCreate fails.
  size_t adapterLookups;
  const char* wrapped;  // Corvid object behind the returned IO object; null when none
  uint32_t checkReports;
};

TEST(CorvidItem, GetIoWrapsThePresetOrANewIoObjectThroughTheHostsAdapter) {
  const auto none = [](sim::Host&) {};
  const Calls kCreate = {"object1.IOCreate(0, 1, 1) -> object2"};
  // Expected whenever object2 was created but could not be handed over. Until the adapter accepts
  // it, GetIo owns the new IO object and has to close it.
  const Calls kCreateAndDispose = {"object1.IOCreate(0, 1, 1) -> object2",
                                   "object2.DisposeObject()"};
  // The cases fix the order of decisions in GetIo. A preset comes first, even on an enumerable
  // item; without one an enumerable item is refused with kNotFound; any other item gets IOCreate,
  // then the adapter lookup, then WrapIo. Trace lines belong to IOCreate alone, so preset cases
  // expect none.
  const std::vector<GetIoCase> cases = {
      {"new IO object", false, false, none, result::kNoError, kCreate,
       Calls{"WrapIo(10, object2, created)"}, Texts{kBegin, kEnd}, 1, "object2", 0},
      {"preset",
       false,
       true,
       none,
       result::kNoError,
       {},
       Calls{"WrapIo(10, object2, preset)"},
       {},
       1,
       "object2",
       0},
      {"preset on an enumerable item",
       true,
       true,
       none,
       result::kNoError,
       {},
       Calls{"WrapIo(10, object2, preset)"},
       {},
       1,
       "object2",
       0},
      {"preset refused by the adapter",
       true,
       true,
       [](sim::Host& host) { host.ioAdapter.FailWrapIo(kHostOwnCode); },
       kHostOwnCode,
       {},
       Calls{"WrapIo(10, object2, preset)"},
       {},
       1,
       nullptr,
       0},
      {"preset without an adapter",
       false,
       true,
       [](sim::Host& host) {
         // GetIo fails here with a preset in hand and must leave it open, unlike a new IO object
         // in the same position.
         host.services.FailLookup(zel::iid::kCorvidIoAdapter, result::kNotFound);
       },
       result::kNotFound,
       {},
       {},
       {},
       1,
       nullptr,
       0},
      {"enumerable without preset",
       true,
       false,
       none,
       result::kNotFound,
       {},
       {},
       {},
       0,
       nullptr,
       0},
      {"IOCreate fails",
       false,
       false,
       [](sim::Host& host) { host.corvid.FailOperation("IOCreate", kCorvidFailure); },
       result::kUnspecifiedError,
       Calls{"object1.IOCreate(0, 1, 1)"},
       {},
       Texts{kBegin},
       0,
       nullptr,
       0},
      {"IOCreate fails after creating",
       false,
       false,
       [](sim::Host& host) { host.corvid.FailOperationAfterEffect("IOCreate", kCorvidFailure); },
       result::kUnspecifiedError,
       kCreateAndDispose,
       {},
       Texts{kBegin},
       0,
       nullptr,
       0},
      {"no adapter for the new IO object",
       false,
       false,
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kCorvidIoAdapter, kHostOwnCode); },
       kHostOwnCode,
       kCreateAndDispose,
       {},
       Texts{kBegin, kEnd},
       1,
       nullptr,
       0},
      {"new IO object refused by the adapter", false, false,
       [](sim::Host& host) { host.ioAdapter.FailWrapIo(result::kOutOfMemory); },
       result::kOutOfMemory, kCreateAndDispose, Calls{"WrapIo(10, object2, created)"},
       Texts{kBegin, kEnd}, 1, nullptr, 0},
      {"adapter lookup succeeds without an adapter",
       false,
       false,
       [](sim::Host& host) {
         // The lookup claims success but delivers no adapter. GetIo must notice this, report one
         // failed check, return kUnexpected and still dispose of object2.
         host.services.FailLookup(zel::iid::kCorvidIoAdapter, result::kNoError);
       },
       result::kUnexpected,
       kCreateAndDispose,
       {},
       Texts{kBegin, kEnd},
       1,
       nullptr,
       1},
  };
  for (const GetIoCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    sim::Host& host = scene.host;
    CorvidItemWrapper* item = nullptr;
    ASSERT_EQ(hdcorvid::CreateItemWrapper(&host.services, &item), result::kNoError);
    // Made before the preset so that the item object is object1. With no preset, object2 is the IO
    // object that GetIo creates.
    CorvidObject* object = host.corvid.MakeItem("file");
    CorvidObject* preset = c.preset ? host.corvid.MakeObject() : nullptr;
    if (c.preset) scene.kept = {"object2"};
    item->Attach(object, c.enumerable, preset);
    // Arranged after the item is complete, so the failures strike calls made by GetIo and not
    // those made by creation.
    c.arrange(host);
    testsupport::CheckReportScope reports;

    zel::IObject* io = nullptr;
    EXPECT_EQ(item->GetIo(&io), c.expected);
    EXPECT_EQ(host.corvid.Calls(), c.corvidCalls);
    EXPECT_EQ(host.ioAdapter.Calls(), c.wrapCalls);
    EXPECT_EQ(scene.Lines(700), c.lines);
    EXPECT_EQ(scene.Lookups(zel::iid::kCorvidIoAdapter), c.adapterLookups);
    EXPECT_EQ(reports.reports(), c.checkReports);
    if (c.wrapped != nullptr) {
      ASSERT_NE(io, nullptr);
      // Compares the Corvid object itself, which shows that the adapter received the right one and
      // not merely that some IO object came back.
      EXPECT_EQ(host.ioAdapter.CorvidIoOf(io), host.corvid.Object(c.wrapped));
      // The caller holds the only reference, so this ends the IO object. For a new object2 it also
      // makes the one DisposeObject call, so it has to come before the dispose count is read.
      EXPECT_EQ(io->Release(), 0u);
    } else {
      EXPECT_EQ(io, nullptr);
    }
    // A new IO object is closed once, by the wrapper or by the adapter's IO object.
    const bool created = !c.preset && host.corvid.Object("object2") != nullptr;
    // The count stays 0 for a preset, which the item does not own, and also when IOCreate failed
    // without making an object2.
    EXPECT_EQ(host.corvid.DisposeCount("object2"), created ? 1 : 0);
    EXPECT_EQ(item->Release(), 0u);
    EXPECT_EQ(host.corvid.DisposeCount("object1"), 1);
  }
}

// The item object is object1, holding "folder" with one child.
struct GetEnumeratorCase {
  const char* name;
  bool enumerable;
  std::function<void(sim::Host&)> arrange;
  zel::ResultCode expected;
  Calls corvidCalls;
  Texts constructionLines;
};

TEST(CorvidItem, GetEnumeratorOpensAnEnumerationThatTheNewEnumeratorOwns) {
  // The enumerator wrapper gets its storage before OpenChild is called. The two cases without
  // storage or allocator therefore expect no Corvid call, and there is no opened enumeration to
  // close.
  const std::vector<GetEnumeratorCase> cases = {
      {"enumerable",
       true,
       [](sim::Host&) {},
       result::kNoError,
       Calls{"object1.OpenChild() -> object2"},
       {}},
      {"not enumerable", false, [](sim::Host&) {}, result::kNotFound, {}, {}},
      {"no storage for the enumerator",
       true,
       [](sim::Host& host) { host.allocator.FailAllocation(1); },
       result::kOutOfMemory,
       {},
       Texts{std::string(kConstructionPrefix) + "bad allocation"}},
      {"no allocator for the enumerator",
       true,
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kAllocator, kHostOwnCode, 1); },
       kHostOwnCode,
       {},
       {}},
      {"OpenChild fails",
       true,
       [](sim::Host& host) { host.corvid.FailOperation("OpenChild", kCorvidFailure); },
       result::kUnspecifiedError,
       Calls{"object1.OpenChild()"},
       {}},
      {"OpenChild fails after opening",
       true,
       [](sim::Host& host) { host.corvid.FailOperationAfterEffect("OpenChild", kCorvidFailure); },
       result::kUnspecifiedError,
       Calls{"object1.OpenChild() -> object2", "object2.DisposeObject()"},
       {}},
  };
  for (const GetEnumeratorCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    sim::Host& host = scene.host;
    // The flag beside each child name says whether that child asks to be prepared.
    host.corvid.SetChildren("folder", {{"child", false}});
    CorvidItemWrapper* item = scene.Item("folder", c.enumerable);
    ASSERT_NE(item, nullptr);
    // The item already exists, so the first allocation or lookup made to fail is the one for the
    // enumerator.
    c.arrange(host);
    const uint64_t allocationsBefore = host.allocator.AllocateCalls();

    ICorvidItemEnum* enumerator = Untouched<ICorvidItemEnum>();
    EXPECT_EQ(item->GetEnumerator(&enumerator), c.expected);
    EXPECT_EQ(host.corvid.Calls(), c.corvidCalls);
    EXPECT_EQ(ConstructionLines(scene, c.constructionLines), c.constructionLines);
    if (c.expected == result::kNoError) {
      // Two objects count: the item and its new enumerator.
      EXPECT_EQ(hdcorvid::ModuleObjectCount(), scene.countBefore + 2);
      EXPECT_EQ(enumerator->AddRef(), 2u);
      EXPECT_EQ(enumerator->Release(), 1u);
      // The last Release of the enumerator closes object2 while the item is still alive, so the
      // enumeration does not depend on the item to end it.
      EXPECT_EQ(enumerator->Release(), 0u);
      EXPECT_EQ(host.corvid.DisposeCount("object2"), 1);
    } else {
      EXPECT_EQ(enumerator, Untouched<ICorvidItemEnum>());
      EXPECT_EQ(hdcorvid::ModuleObjectCount(), scene.countBefore + 1);
      if (c.expected == result::kNotFound) {
        // An item that is not enumerable is refused before any storage is requested.
        EXPECT_EQ(host.allocator.AllocateCalls(), allocationsBefore);
      }
    }
    // The one block left belongs to the item, whether the enumerator was released or never came
    // into being.
    EXPECT_EQ(host.allocator.OutstandingBlocks(), 1);
    EXPECT_EQ(item->Release(), 0u);
  }
}

// Walks folder = {a: preparable, b}, a = {c}: the calls, what each item allows, the end.
TEST(CorvidItemEnum, WalksTheChildrenPreparingThoseThatAskForIt) {
  Scene scene;
  sim::Host& host = scene.host;
  sim::Corvid& corvid = host.corvid;
  corvid.SetChildren("folder", {{"a", true}, {"b", false}});
  corvid.SetChildren("a", {{"c", false}});
  CorvidItemWrapper* folder = scene.Item("folder", true);  // object1
  ASSERT_NE(folder, nullptr);

  ICorvidItemEnum* enumerator = nullptr;
  ASSERT_EQ(folder->GetEnumerator(&enumerator), result::kNoError);  // object2
  // Reset is allowed before the first Next, and the walk then starts at the first child as usual.
  EXPECT_EQ(enumerator->Reset(), result::kNoError);
  ICorvidItem* a = nullptr;
  // Each Next steps the enumeration, opens the child through the enumeration object, reads a flag
  // from that same object and calls PrepareItem on the child only if the flag is set. Here a is
  // prepared and b is not.
  ASSERT_EQ(enumerator->Next(&a), result::kNoError);  // object3
  ICorvidItem* b = nullptr;
  ASSERT_EQ(enumerator->Next(&b), result::kNoError);  // object4
  const uint64_t allocationsBeforeEnd = host.allocator.AllocateCalls();
  // The end is a result of its own: kFalse with the out pointer set to null. A failure would have
  // left the marker in place.
  ICorvidItem* end = Untouched<ICorvidItem>();
  EXPECT_EQ(enumerator->Next(&end), result::kFalse);
  EXPECT_EQ(end, nullptr);
  // The step comes before any storage is requested, so reaching the end costs no allocation.
  EXPECT_EQ(host.allocator.AllocateCalls(), allocationsBeforeEnd);
  EXPECT_EQ(corvid.Calls(), (Calls{
                                "object1.OpenChild() -> object2",
                                "object2.ResetEnumeration(0)",
                                "object2.StepEnumeration()",
                                "object2.OpenChild() -> object3",
                                "object2.ReadFlagProperty(0x20601000)",
                                "object3.PrepareItem()",
                                "object2.StepEnumeration()",
                                "object2.OpenChild() -> object4",
                                "object2.ReadFlagProperty(0x20601000)",
                                "object2.StepEnumeration()",
                            }));
  EXPECT_EQ(corvid.NodeOf("object3"), "a");
  EXPECT_EQ(corvid.NodeOf("object4"), "b");
  // Four wrappers are alive: folder, the enumerator, a and b.
  EXPECT_EQ(hdcorvid::ModuleObjectCount(), scene.countBefore + 4);

  // The prepared child enumerates and has no IO; the other one is the reverse.
  corvid.ClearCalls();
  ICorvidItemEnum* belowA = nullptr;
  ASSERT_EQ(a->GetEnumerator(&belowA), result::kNoError);  // object5
  ICorvidItem* c = nullptr;
  ASSERT_EQ(belowA->Next(&c), result::kNoError);  // object6
  EXPECT_EQ(corvid.NodeOf("object6"), "c");
  zel::IObject* io = nullptr;
  // The refusal is decided from the state stored in the item, so it adds nothing to the Corvid
  // calls listed below.
  EXPECT_EQ(a->GetIo(&io), result::kNotFound);
  ICorvidItemEnum* belowB = Untouched<ICorvidItemEnum>();
  EXPECT_EQ(b->GetEnumerator(&belowB), result::kNotFound);
  EXPECT_EQ(belowB, Untouched<ICorvidItemEnum>());
  ASSERT_EQ(b->GetIo(&io), result::kNoError);  // object7
  EXPECT_EQ(corvid.Calls(), (Calls{
                                "object3.OpenChild() -> object5",
                                "object5.StepEnumeration()",
                                "object5.OpenChild() -> object6",
                                "object5.ReadFlagProperty(0x20601000)",
                                "object4.IOCreate(0, 1, 1) -> object7",
                            }));

  // Starting over yields the first child again.
  EXPECT_EQ(enumerator->Reset(), result::kNoError);
  // This is a second wrapper with its own Corvid object for the same node. The earlier a stays
  // valid, and both must be released.
  ICorvidItem* again = nullptr;
  ASSERT_EQ(enumerator->Next(&again), result::kNoError);  // object8
  EXPECT_EQ(corvid.NodeOf("object8"), "a");

  for (zel::IObject* object :
       std::vector<zel::IObject*>{io, c, belowA, again, a, b, enumerator, folder}) {
    // Each object has a single reference left, so each Release must return 0. An unexpected
    // reference held between parent and child would show up here.
    EXPECT_EQ(object->Release(), 0u);
  }
  // Covers every object made in the walk, including object7, which is closed when its IO object
  // goes.
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(corvid.DisposeCount("object" + std::to_string(n)), 1) << n;
  }
}

// The enumeration is object2 over "folder" = {a: preparable}; Next stands on a.
struct NextCase {
  const char* name;
  std::function<void(sim::Host&)> arrange;
  zel::ResultCode expected;
  Calls corvidCalls;
  Texts constructionLines;
};

TEST(CorvidItemEnum, NextClosesTheNewChildOnEveryFailure) {
  // The last entry is the cleanup. Storage for the item wrapper is requested after PrepareItem, so
  // a failed allocation or allocator lookup shows the same five calls as a failed PrepareItem.
  const Calls kUpToPrepare = {"object2.StepEnumeration()", "object2.OpenChild() -> object3",
                              "object2.ReadFlagProperty(0x20601000)", "object3.PrepareItem()",
                              "object3.DisposeObject()"};
  // A failing StepEnumeration means that no item is left and is not treated as an error.
  // FailOperationAfterEffect lets OpenChild create object3 and then report failure, so Next must
  // close a child that came with an error code.
  const std::vector<NextCase> cases = {
      {"no further item",
       [](sim::Host& host) { host.corvid.FailOperation("StepEnumeration", kCorvidFailure); },
       result::kFalse,
       Calls{"object2.StepEnumeration()"},
       {}},
      {"OpenChild fails",
       [](sim::Host& host) { host.corvid.FailOperation("OpenChild", kCorvidFailure); },
       result::kUnspecifiedError,
       Calls{"object2.StepEnumeration()", "object2.OpenChild()"},
       {}},
      {"OpenChild fails after opening",
       [](sim::Host& host) { host.corvid.FailOperationAfterEffect("OpenChild", kCorvidFailure); },
       result::kUnspecifiedError,
       Calls{"object2.StepEnumeration()", "object2.OpenChild() -> object3",
             "object3.DisposeObject()"},
       {}},
      {"PrepareItem fails",
       [](sim::Host& host) { host.corvid.FailOperation("PrepareItem", kCorvidFailure); },
       result::kUnspecifiedError,
       kUpToPrepare,
       {}},
      {"no storage for the item", [](sim::Host& host) { host.allocator.FailAllocation(1); },
       result::kOutOfMemory, kUpToPrepare,
       Texts{std::string(kConstructionPrefix) + "bad allocation"}},
      {"no allocator for the item",
       [](sim::Host& host) { host.services.FailLookup(zel::iid::kAllocator, kHostOwnCode, 1); },
       kHostOwnCode,
       kUpToPrepare,
       {}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    sim::Host& host = scene.host;
    host.corvid.SetChildren("folder", {{"a", true}});
    CorvidItemWrapper* folder = scene.Item("folder", true);
    ASSERT_NE(folder, nullptr);
    ICorvidItemEnum* enumerator = nullptr;
    ASSERT_EQ(folder->GetEnumerator(&enumerator), result::kNoError);
    // Drops the OpenChild call that made the enumerator, so the list compared below holds only
    // what Next did.
    host.corvid.ClearCalls();
    // Comes after folder and enumerator are complete; otherwise the failures of OpenChild and of
    // the first allocation would hit GetEnumerator.
    c.arrange(host);

    ICorvidItem* next = Untouched<ICorvidItem>();
    EXPECT_EQ(enumerator->Next(&next), c.expected);
    // Only the end of the enumeration writes null. Every other failure in the table leaves the out
    // pointer alone.
    EXPECT_EQ(next, c.expected == result::kFalse ? nullptr : Untouched<ICorvidItem>());
    EXPECT_EQ(host.corvid.Calls(), c.corvidCalls);
    EXPECT_EQ(ConstructionLines(scene, c.constructionLines), c.constructionLines);
    // Only folder and the enumerator remain, so no half-made item is still counted.
    EXPECT_EQ(hdcorvid::ModuleObjectCount(), scene.countBefore + 2);
    // The list length tells whether object3 was created. The step alone is one call and a plain
    // OpenChild failure makes two, both without a child; the remaining cases list three or five
    // calls and need one disposal.
    EXPECT_EQ(host.corvid.DisposeCount("object3"), c.corvidCalls.size() > 2 ? 1 : 0);
    EXPECT_EQ(enumerator->Release(), 0u);
    EXPECT_EQ(folder->Release(), 0u);
  }
}

TEST(CorvidItemEnum, ResetReportsAFailedCorvidCallAsUnspecified) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "fails" : "succeeds");
    Scene scene;
    CorvidItemWrapper* folder = scene.Item("folder", true);
    ASSERT_NE(folder, nullptr);
    ICorvidItemEnum* enumerator = nullptr;
    ASSERT_EQ(folder->GetEnumerator(&enumerator), result::kNoError);
    // Set after the enumerator is open, so only the Reset below meets the failure.
    if (fails) scene.host.corvid.FailOperation("ResetEnumeration", kCorvidFailure);
    EXPECT_EQ(enumerator->Reset(), fails ? result::kUnspecifiedError : result::kNoError);
    // Only the last call is compared because the OpenChild from GetEnumerator comes before it. The
    // Corvid call is made in both runs, so its failure is what changes the result.
    EXPECT_EQ(scene.host.corvid.Calls().back(), "object2.ResetEnumeration(0)");
    EXPECT_EQ(enumerator->Release(), 0u);
    EXPECT_EQ(folder->Release(), 0u);
  }
}

// Wrappers without an object (bare) and with one (attached), for calls that must refuse.
struct Subjects {
  CorvidItemWrapper* bare;
  CorvidItemWrapper* attached;
  CorvidItemEnumWrapper* bareEnum;
  // Has the interface type because it comes from GetEnumerator, while the bare enumerator comes
  // straight from the creation function.
  ICorvidItemEnum* attachedEnum;
};

struct MissingArgumentCase {
  const char* name;
  std::function<zel::ResultCode(const Subjects&)> call;
};

TEST(CorvidWrappers, NoObjectOrNoOutIsUnspecifiedAndCallsNothing) {
  // A missing out pointer gives kUnspecifiedError here, whereas QueryInterface answers it with
  // kInvalidArgument.
  const std::vector<MissingArgumentCase> cases = {
      {"GetIo without object",
       [](const Subjects& s) {
         zel::IObject* io = nullptr;
         return s.bare->GetIo(&io);
       }},
      {"GetEnumerator without object",
       [](const Subjects& s) {
         ICorvidItemEnum* enumerator = nullptr;
         return s.bare->GetEnumerator(&enumerator);
       }},
      {"GetIo without out", [](const Subjects& s) { return s.attached->GetIo(nullptr); }},
      {"GetEnumerator without out",
       [](const Subjects& s) { return s.attached->GetEnumerator(nullptr); }},
      {"Reset without object", [](const Subjects& s) { return s.bareEnum->Reset(); }},
      {"Next without object",
       [](const Subjects& s) {
         ICorvidItem* next = nullptr;
         return s.bareEnum->Next(&next);
       }},
      {"Next without out", [](const Subjects& s) { return s.attachedEnum->Next(nullptr); }},
  };
  for (const MissingArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    sim::Host& host = scene.host;
    Subjects subjects{};
    ASSERT_EQ(hdcorvid::CreateItemWrapper(&host.services, &subjects.bare), result::kNoError);
    ASSERT_EQ(hdcorvid::CreateItemEnumWrapper(&host.services, &subjects.bareEnum),
              result::kNoError);
    // Created before any item object, so in this test the preset is object1 and not object2.
    CorvidObject* preset = host.corvid.MakeObject();
    scene.kept = {"object1"};
    // This item would wrap its preset and is not enumerable. GetIo must therefore test the out
    // pointer before it uses the preset, and GetEnumerator must test it before the enumerable
    // flag, which would give kNotFound.
    subjects.attached = scene.Item("folder", false, preset);
    ASSERT_NE(subjects.attached, nullptr);
    // A separate item is needed because the attached one is not enumerable. It serves only to
    // provide attachedEnum.
    CorvidItemWrapper* enumerable = scene.Item("folder", true);
    ASSERT_NE(enumerable, nullptr);
    ASSERT_EQ(enumerable->GetEnumerator(&subjects.attachedEnum), result::kNoError);
    // Removes the OpenChild call made during setup, so an empty list afterwards means that the
    // refused call did nothing in Corvid.
    host.corvid.ClearCalls();
    const uint64_t allocations = host.allocator.AllocateCalls();

    EXPECT_EQ(c.call(subjects), result::kUnspecifiedError);
    EXPECT_TRUE(host.corvid.Calls().empty());
    EXPECT_TRUE(host.ioAdapter.Calls().empty());
    // No trace line may appear either, so GetIo has to refuse before it writes kBegin.
    EXPECT_TRUE(scene.Lines(700).empty());
    EXPECT_EQ(host.allocator.AllocateCalls(), allocations);

    for (zel::IObject* object : std::vector<zel::IObject*>{
             subjects.attachedEnum, enumerable, subjects.attached,
             static_cast<ICorvidItemEnum*>(subjects.bareEnum), subjects.bare}) {
      // A refused call must leave no reference behind, and the bare wrappers must end properly
      // with no Corvid object to dispose of.
      EXPECT_EQ(object->Release(), 0u);
    }
  }
}

}  // namespace
