// The simulated host and Corvid: counts, failure injection, the call log and delivery.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sim/host.h"

namespace {

namespace result = zel::result;
using corvid::CorvidObject;
using corvid::SystemSelfOf;
using Calls = std::vector<std::string>;

// Matches a part anywhere inside a text. An empty list gives false.
bool AnyContains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// A counted sim object seen through IObject, with its own count and error list.
struct CountedCase {
  const char* name;
  // Not owned. The object belongs to a host, which must outlive the case.
  zel::IObject* object;
  zel::InterfaceId ownIid;
  // IObject shows neither its count nor its errors, so these two functions reach them through the
  // concrete type.
  std::function<int32_t()> references;
  std::function<std::vector<std::string>()> errors;
};

// The lambdas capture the caller's object by reference, so the case stays valid as long as that
// object does, not just during this call. References and Errors are read anew on each call.
template <class Object>
CountedCase Counted(const char* name, Object& object, zel::InterfaceId ownIid) {
  return {name, &object, ownIid, [&object] { return object.References(); },
          [&object] { return object.Errors(); }};
}

// The names are more than labels: a test below expects the host's complaint to start with the name
// and a colon. It also picks entries by index, so each call must return the same order. The
// services object has no interface beyond IObject, hence kObject as its own.
std::vector<CountedCase> CountedObjectsOf(sim::Host& host) {
  return {Counted("allocator", host.allocator, zel::iid::kAllocator),
          Counted("tracer", host.tracer, zel::iid::kTracer),
          Counted("root provider", host.rootProvider, zel::iid::kCorvidRootProvider),
          Counted("host services", host.services, zel::iid::kObject),
          Counted("io adapter", host.ioAdapter, zel::iid::kCorvidIoAdapter)};
}

TEST(SimCounted, CountsReferencesAndServesOnlyItsOwnInterfaces) {
  sim::Host host;
  for (const CountedCase& c : CountedObjectsOf(host)) {
    SCOPED_TRACE(c.name);
    // A count of 1 is the owner's reference, held from construction on. Every step below returns
    // to it before the next one.
    EXPECT_EQ(c.references(), 1);
    EXPECT_EQ(c.object->AddRef(), 2u);
    EXPECT_EQ(c.references(), 2);
    EXPECT_EQ(c.object->Release(), 1u);
    for (zel::InterfaceId iid : {zel::iid::kObject, c.ownIid}) {
      void* out = nullptr;
      EXPECT_EQ(c.object->QueryInterface(iid, &out), result::kNoError);
      // Both interfaces must come back at the same address as the IObject view, together with one
      // new reference that the Release below gives back.
      EXPECT_EQ(out, c.object);
      EXPECT_EQ(c.references(), 2);
      EXPECT_EQ(c.object->Release(), 1u);
    }
    // Starts out non-null, so the check for null proves that a refused query clears the pointer.
    void* other = c.object;
    EXPECT_EQ(c.object->QueryInterface(0x12345678u, &other), result::kInterfaceNotSupported);
    EXPECT_EQ(other, nullptr);
    EXPECT_TRUE(c.errors().empty());
  }
  std::string why;
  EXPECT_TRUE(host.Balanced(&why)) << why;
}

TEST(SimCounted, ReleaseBelowTheOwnersReferenceAndAnUnreturnedOneUnbalanceTheHost) {
  sim::Host probe;
  // This host serves only to learn how many objects there are. Each turn below needs a host of its
  // own, since a recorded error or a kept reference would unbalance the next one too.
  const size_t objects = CountedObjectsOf(probe).size();
  for (bool overRelease : {true, false}) {
    for (size_t i = 0; i < objects; ++i) {
      sim::Host host;
      const CountedCase c = CountedObjectsOf(host)[i];
      SCOPED_TRACE(std::string(c.name) + (overRelease ? " over-released" : " kept"));
      if (overRelease) {
        // With only the owner's reference left, a further Release is refused: it answers 1, the
        // count stays at 1 and an error is recorded. The sim object therefore stays usable after
        // the mistake.
        EXPECT_EQ(c.object->Release(), 1u);
        EXPECT_EQ(c.references(), 1);
        EXPECT_EQ(c.errors().size(), 1u);
      } else {
        // The reference is kept on purpose, and the host must notice it from the count alone,
        // without a recorded error.
        c.object->AddRef();
      }
      std::string why;
      EXPECT_FALSE(host.Balanced(&why));
      // A search that may only start at position 0 makes this a prefix test: the first complaint
      // must name the object at fault.
      EXPECT_EQ(why.rfind(std::string(c.name) + ": ", 0), 0u) << why;
    }
  }
}

TEST(SimAllocator, FailsTheNthAllocationAndCountsBlocks) {
  sim::Host host;
  sim::CountingAllocator& allocator = host.allocator;
  // Counts from the next call, so the first allocation succeeds and the second returns null. The
  // failure is used up by then, and the third call succeeds again.
  allocator.FailAllocation(2);
  void* first = allocator.Allocate(16);
  ASSERT_NE(first, nullptr);
  memset(first, 0xab, 16);
  EXPECT_EQ(allocator.Allocate(16), nullptr);
  // A request for 0 bytes still gives a real block, which counts as outstanding and has to be
  // freed.
  void* third = allocator.Allocate(0);
  ASSERT_NE(third, nullptr);
  allocator.FailAllocation(1);
  // A 0 cancels the failure just requested for the next call, so the fourth allocation succeeds.
  allocator.FailAllocation(0);
  void* fourth = allocator.Allocate(4);
  ASSERT_NE(fourth, nullptr);
  // The refused call counts as a call but leaves no block: 4 calls, 3 blocks.
  EXPECT_EQ(allocator.AllocateCalls(), 4u);
  EXPECT_EQ(allocator.OutstandingBlocks(), 3);
  std::string why;
  EXPECT_FALSE(host.Balanced(&why));
  EXPECT_NE(why.find("3 blocks outstanding"), std::string::npos) << why;
  for (void* block : {first, third, fourth}) allocator.Free(block);
  EXPECT_EQ(allocator.OutstandingBlocks(), 0);
  EXPECT_TRUE(host.Balanced(&why)) << why;
}

// Three mistakes give three errors: the second Free of a block, the Free of an address that was
// never handed out, and Reallocate. None of them changes the number of outstanding blocks, so only
// kept is still counted, and it must still be freed.
TEST(SimAllocator, ForeignOrRepeatedFreeAndReallocateAreErrors) {
  sim::CountingAllocator allocator;
  void* kept = allocator.Allocate(8);
  void* block = allocator.Allocate(8);
  allocator.Free(block);
  allocator.Free(block);
  int local = 0;
  allocator.Free(&local);
  EXPECT_EQ(allocator.Reallocate(kept, 16), nullptr);
  EXPECT_EQ(allocator.OutstandingBlocks(), 1);
  EXPECT_EQ(allocator.Errors().size(), 3u);
  EXPECT_TRUE(AnyContains(allocator.Errors(), "Reallocate"));
  allocator.Free(kept);
  EXPECT_EQ(allocator.OutstandingBlocks(), 0);
}

using Reservation = std::tuple<int32_t, uint32_t, bool>;

// Turns the recorded calls into tuples of level, size and granted, which can be compared as a
// whole list. Refused calls are included.
std::vector<Reservation> ReservationsOf(const sim::RecordingTracer& tracer) {
  std::vector<Reservation> reservations;
  for (const sim::ReserveCall& call : tracer.ReserveCalls()) {
    reservations.emplace_back(call.level, call.size, call.granted);
  }
  return reservations;
}

TEST(SimTracer, GrowthMovesTheBufferAndKeepsItsBytes) {
  sim::RecordingTracer tracer;
  char* buffer = nullptr;
  // A null buffer asks for a new one. Passing a buffer that is already held, as the second call
  // does, asks for growth.
  ASSERT_EQ(tracer.ReserveRecordBuffer(300, &buffer, 512), 0u);
  ASSERT_NE(buffer, nullptr);
  std::string text;
  // Fills all 512 reserved bytes, so a growth that copies too few of them shows in the committed
  // line.
  for (int i = 0; i < 512; ++i) text += static_cast<char>('a' + i % 26);
  memcpy(buffer, text.data(), text.size());
  char* before = buffer;
  ASSERT_EQ(tracer.ReserveRecordBuffer(1000, &buffer, 1024), 0u);
  // The buffer has to move even if it could have grown in place, so that a caller which goes on
  // writing through its old pointer is found out.
  EXPECT_NE(buffer, before);
  memcpy(buffer + 512, "tail", 4);
  EXPECT_EQ(tracer.OutstandingBuffers(), 1);
  // 516 is the 512 bytes carried over plus the 4 of the tail. The commit also gives the buffer
  // back.
  tracer.CommitRecord(buffer, 516);

  ASSERT_EQ(tracer.Lines().size(), 1u);
  // The line keeps the level of its first reservation, 300, although the growth was requested with
  // 1000.
  EXPECT_EQ(tracer.Lines()[0].level, 300);
  EXPECT_EQ(tracer.Lines()[0].text, text + "tail");
  EXPECT_EQ(ReservationsOf(tracer),
            (std::vector<Reservation>{{300, 512, true}, {1000, 1024, true}}));
  EXPECT_EQ(tracer.OutstandingBuffers(), 0);
  EXPECT_TRUE(tracer.Errors().empty());
}

TEST(SimTracer, RefusesTheNthOrEveryReservation) {
  sim::RecordingTracer tracer;
  // Refuses the second call from here only: the first and third succeed. Success is 0 and refusal
  // is 1.
  tracer.RefuseReservation(2);
  char* first = nullptr;
  char* refused = nullptr;
  char* third = nullptr;
  EXPECT_EQ(tracer.ReserveRecordBuffer(700, &first, 16), 0u);
  EXPECT_EQ(tracer.ReserveRecordBuffer(700, &refused, 16), 1u);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(tracer.ReserveRecordBuffer(700, &third, 16), 0u);

  // A refused growth leaves the buffer where it was, still to be committed.
  memcpy(first, "kept", 4);
  char* grown = first;
  // The count starts again at each request, so 1 means the very next call, here the growth.
  tracer.RefuseReservation(1);
  EXPECT_EQ(tracer.ReserveRecordBuffer(1000, &grown, 64), 1u);
  EXPECT_EQ(grown, first);

  // Unlike the numbered refusal, this one holds for every call until it is switched off.
  tracer.RefuseReservations(true);
  EXPECT_EQ(tracer.ReserveRecordBuffer(700, &refused, 16), 1u);
  tracer.RefuseReservations(false);
  // The first and third buffers are still held. Neither the refused growth nor the refused new
  // reservations changed that.
  EXPECT_EQ(tracer.OutstandingBuffers(), 2);
  tracer.CommitRecord(first, 4);
  // Committing 0 bytes still returns the buffer and still records a line, which is why two lines
  // are expected below.
  tracer.CommitRecord(third, 0);

  ASSERT_EQ(tracer.Lines().size(), 2u);
  EXPECT_EQ(tracer.Lines()[0].text, "kept");
  EXPECT_EQ(tracer.Lines()[0].level, 700);
  std::vector<bool> granted;
  for (const Reservation& reservation : ReservationsOf(tracer)) {
    granted.push_back(std::get<2>(reservation));
  }
  // The order is: new, refused second, new, refused growth, refused by the switch.
  EXPECT_EQ(granted, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(tracer.OutstandingBuffers(), 0);
  EXPECT_TRUE(tracer.Errors().empty());
}

// Calls through the tables the way the module does.
struct CorvidCaller {
  static int32_t RequestModule(CorvidObject* root, const char* name, void** handle) {
    // The type of an object's own table depends on the object, and this cast is right only for the
    // root. The system table has the same type for all of them.
    auto* table = static_cast<const corvid::RootTable*>(root->ownTable);
    // The length leaves out the terminating zero: "params.ppl" is passed as 10.
    return table->RequestModule(root, handle, name, static_cast<uint32_t>(strlen(name)),
                                corvid::kRequestModuleMode);
  }
  static int32_t MakeChild(CorvidObject* parent, CorvidObject** out) {
    // Functions of the system table take the pointer that SystemSelfOf derives from the object,
    // not the object itself. Those of the own table take the object.
    return parent->systemTable->MakeChildObject(SystemSelfOf(parent), out,
                                                corvid::kMessageReceiverInterfaceId, 0, 0);
  }
  static int32_t Write(CorvidObject* object, uint32_t propertyId, void* value) {
    return object->systemTable->WritePointerProperty(SystemSelfOf(object), propertyId, value);
  }
  static void* Read(CorvidObject* object, uint32_t propertyId) {
    return object->systemTable->ReadPointerProperty(SystemSelfOf(object), propertyId);
  }
  static int32_t Finish(CorvidObject* object) {
    return object->systemTable->FinishCreation(SystemSelfOf(object));
  }
  static int32_t AddHandler(CorvidObject* object, uint32_t messageClass, CorvidObject* root) {
    return object->systemTable->AddMessageHandler(SystemSelfOf(object), messageClass, 0, root, 0, 0,
                                                  0, 0);
  }
  static int32_t RemoveHandler(CorvidObject* object, uint32_t messageClass, CorvidObject* root) {
    return object->systemTable->RemoveMessageHandler(SystemSelfOf(object), messageClass, root);
  }
  static int32_t Dispose(CorvidObject* object) {
    return object->systemTable->DisposeObject(SystemSelfOf(object));
  }
  // Without a buffer the call only asks for the size and succeeds. With a buffer that is too small
  // it fails with kBufferTooSmall, and size still receives the number of bytes needed.
  static int32_t ReadBytes(CorvidObject* object, uint32_t propertyId, uint32_t* size,
                           std::vector<uint8_t>* buffer) {
    return object->systemTable->ReadPropertyBytes(
        SystemSelfOf(object), size, propertyId, buffer == nullptr ? nullptr : buffer->data(),
        buffer == nullptr ? 0 : static_cast<uint32_t>(buffer->size()));
  }
};
using C = CorvidCaller;

// Walks the order a receiver needs: create it, write its properties, finish it, add handlers, then
// undo it by removing the handlers and disposing of it. Adding a handler before finishing is an
// error.
TEST(SimCorvid, LogsAReceiverLifecycle) {
  sim::Corvid sim;
  CorvidObject* root = sim.Root();
  void* handle = nullptr;
  EXPECT_EQ(C::RequestModule(root, "params.ppl", &handle), result::kNoError);
  EXPECT_NE(handle, nullptr);
  CorvidObject* receiver = nullptr;
  EXPECT_EQ(C::MakeChild(root, &receiver), result::kNoError);
  ASSERT_NE(receiver, nullptr);
  // Made objects are named by number, so the first one is object1. Name and pointer lead to the
  // same object.
  EXPECT_EQ(receiver, sim.Object("object1"));
  EXPECT_EQ(sim.InterfaceIdOf("object1"), corvid::kMessageReceiverInterfaceId);
  int context = 0;
  EXPECT_EQ(C::Write(receiver, corvid::kReceiverContextProperty, &context), result::kNoError);
  EXPECT_EQ(C::Finish(receiver), result::kNoError);
  EXPECT_EQ(C::AddHandler(receiver, 7, root), result::kNoError);
  EXPECT_EQ(sim.HandlerClasses("object1"), std::vector<uint32_t>{7});
  EXPECT_EQ(C::Read(receiver, corvid::kReceiverContextProperty), &context);
  // A property that was never written reads as null and is not an error.
  EXPECT_EQ(C::Read(receiver, corvid::kReceiveProcedureProperty), nullptr);
  EXPECT_EQ(C::RemoveHandler(receiver, 7, root), result::kNoError);
  EXPECT_EQ(sim.LiveObjects(), Calls{"object1"});
  EXPECT_EQ(C::Dispose(receiver), result::kNoError);

  // Only calls made through the tables are logged, not the test's own questions such as
  // LiveObjects or HandlerClasses. Pointer values appear as ptr or null, so the log is the same in
  // every run.
  EXPECT_EQ(sim.Calls(), (Calls{
                             "root.RequestModule(\"params.ppl\", 10, -12)",
                             "root.MakeChildObject(9, 0, 0) -> object1",
                             "object1.WritePointerProperty(0x20c01001, ptr)",
                             "object1.FinishCreation()",
                             "object1.AddMessageHandler(7, 0, root, 0, 0, 0, 0)",
                             "object1.ReadPointerProperty(0x20c01001)",
                             "object1.ReadPointerProperty(0x21f01000)",
                             "object1.RemoveMessageHandler(7, root)",
                             "object1.DisposeObject()",
                         }));
  EXPECT_TRUE(sim.LiveObjects().empty());
  EXPECT_EQ(sim.DisposeCount("object1"), 1);
  EXPECT_TRUE(sim.HandlerClasses("object1").empty());
  // The sim still knows the pointer after disposal. This lets it name the object when somebody
  // uses it too late.
  EXPECT_EQ(sim.Name(receiver), "object1");
  EXPECT_EQ(sim.Name(root), "root");
  EXPECT_EQ(sim.Name(nullptr), "null");
  EXPECT_TRUE(sim.Errors().empty());
  sim.ClearCalls();
  EXPECT_TRUE(sim.Calls().empty());
}

// A misuse is recorded as an error and answered with a failure, never a crash.
struct MisuseCase {
  const char* what;
  // Commits the misuse and returns true if the sim answered it with a failure. The child is a new,
  // unfinished receiver, object1.
  std::function<bool(sim::Corvid&, CorvidObject* child)> failedCall;
  // A part of the one error the misuse must record.
  const char* error;
};

TEST(SimCorvid, RecordsMisuseAsErrors) {
  const std::vector<MisuseCase> cases = {
      {"handler before FinishCreation",
       [](sim::Corvid& sim, CorvidObject* child) {
         return zel::Failed(C::AddHandler(child, 7, sim.Root()));
       },
       "object1.AddMessageHandler: before FinishCreation"},
      {"removing a class never added",
       [](sim::Corvid& sim, CorvidObject* child) {
         // Finished first, so that the unregistered class is the only thing wrong.
         C::Finish(child);
         return zel::Failed(C::RemoveHandler(child, 5, sim.Root()));
       },
       "class 5 is not registered"},
      {"call after dispose",
       [](sim::Corvid&, CorvidObject* child) {
         C::Dispose(child);
         return zel::Failed(C::Write(child, 1, child));
       },
       "object1.WritePointerProperty: called on a disposed object"},
      {"second dispose",
       [](sim::Corvid& sim, CorvidObject* child) {
         C::Dispose(child);
         // The refused second attempt counts as well, so DisposeCount can show a double dispose.
         return zel::Failed(C::Dispose(child)) && sim.DisposeCount("object1") == 2;
       },
       "object1.DisposeObject: called on a disposed object"},
      {"disposing the root",
       [](sim::Corvid& sim, CorvidObject*) { return zel::Failed(C::Dispose(sim.Root())); },
       "root.DisposeObject"},
      {"a record the sim did not make",
       [](sim::Corvid& sim, CorvidObject*) {
         // The copy has genuine tables, so the call does reach the sim, which can reject it only
         // by its address.
         CorvidObject forged{sim.Root()->ownTable, sim.Root()->systemTable};
         return zel::Failed(C::Finish(&forged));
       },
       "FinishCreation called on an unknown object"},
      {"a message object's operation on another object",
       [](sim::Corvid&, CorvidObject* child) {
         CorvidObject* made = nullptr;
         // The child is a receiver, so this cast picks the wrong table type on purpose. The sim
         // must answer the call with an error and leave made null.
         auto* table = static_cast<const corvid::MessageObjectTable*>(child->ownTable);
         return zel::Failed(table->CreateRelatedObject(child, &made, 0)) && made == nullptr;
       },
       "not a message object"},
      {"a reserved slot",
       [](sim::Corvid&, CorvidObject* child) {
         // The reserved array begins at slot 31, so index 2 is slot 33. The call gives no result
         // to test, hence the plain true; the recorded error is the proof.
         child->systemTable->reserved31[2]();
         return true;
       },
       "system slot 33 called"},
  };
  for (const MisuseCase& c : cases) {
    SCOPED_TRACE(c.what);
    sim::Corvid sim;
    CorvidObject* child = nullptr;
    ASSERT_EQ(C::MakeChild(sim.Root(), &child), result::kNoError);
    EXPECT_TRUE(c.failedCall(sim, child));
    // Exactly one error: a misuse must not set off further ones. The assertion also protects the
    // index below.
    ASSERT_EQ(sim.Errors().size(), 1u);
    EXPECT_NE(sim.Errors()[0].find(c.error), std::string::npos) << sim.Errors()[0];
  }
}

TEST(SimCorvid, InjectedFailuresReturnTheirResultWithoutEffect) {
  sim::Corvid sim;
  CorvidObject* root = sim.Root();
  sim.FailOperation("MakeChildObject", -5);
  // The third argument selects which call fails, here the second write. Without it, as in the line
  // above, the next call fails. Each injection is used up by one failure.
  sim.FailOperation("WritePointerProperty", result::kUnspecifiedError, 2);
  CorvidObject* child = nullptr;
  EXPECT_EQ(C::MakeChild(root, &child), -5);
  EXPECT_EQ(child, nullptr);
  EXPECT_TRUE(sim.LiveObjects().empty());
  ASSERT_EQ(C::MakeChild(root, &child), result::kNoError);
  // The failed creation used up no name, so this child is still object1.
  EXPECT_EQ(child, sim.Object("object1"));

  int first = 0;
  int second = 0;
  EXPECT_EQ(C::Write(child, 0x10, &first), result::kNoError);
  EXPECT_EQ(C::Write(child, 0x10, &second), result::kUnspecifiedError);
  // The failed write left the first value in place.
  EXPECT_EQ(sim.PointerProperty("object1", 0x10), &first);
  EXPECT_EQ(C::Write(child, 0x10, nullptr), result::kNoError);
  EXPECT_EQ(sim.PointerProperty(child, 0x10), nullptr);

  // Injected failures are logged too. A failed creation shows by the missing arrow and name, but a
  // failed write looks the same as a successful one.
  EXPECT_EQ(sim.Calls(), (Calls{
                             "root.MakeChildObject(9, 0, 0)",
                             "root.MakeChildObject(9, 0, 0) -> object1",
                             "object1.WritePointerProperty(0x00000010, ptr)",
                             "object1.WritePointerProperty(0x00000010, ptr)",
                             "object1.WritePointerProperty(0x00000010, null)",
                         }));
  EXPECT_TRUE(sim.Errors().empty());
}

TEST(SimCorvid, ABytesPropertyChangesBeforeItsNthRead) {
  sim::Corvid sim;
  CorvidObject* object = sim.MakeMessageObject("node");
  // The name is asked for and not assumed to equal the argument above.
  const std::string name = sim.Name(object);
  ASSERT_TRUE(sim.SetBytesProperty(name, 0x30, {1, 2, 3}));
  ASSERT_TRUE(sim.SetBytesProperty(name, 0x31, {9}));
  // The change is due before the second read of 0x30 counted from here. The first read still sees
  // 3 bytes, the second sees {4, 5}.
  ASSERT_TRUE(sim.ChangeBytesPropertyBeforeRead(name, 0x30, {4, 5}, 2));
  uint32_t size = 0;
  // A read of another property does not count.
  EXPECT_EQ(C::ReadBytes(object, 0x31, &size, nullptr), result::kNoError);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(C::ReadBytes(object, 0x30, &size, nullptr), result::kNoError);
  EXPECT_EQ(size, 3u);
  // The filler shows how much was written: 2 bytes arrive and the third stays 0xEE.
  std::vector<uint8_t> buffer(3, 0xEE);
  EXPECT_EQ(C::ReadBytes(object, 0x30, &size, &buffer), result::kNoError);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{4, 5, 0xEE}));
  // A change due on a read that an injected failure answers is stored all the same.
  ASSERT_TRUE(sim.ChangeBytesPropertyBeforeRead(name, 0x30, {6, 7, 8, 9}));
  sim.FailOperation("ReadPropertyBytes", -7);
  // The read fails with the injected result, yet the 4 new bytes are stored. The next read
  // therefore finds the 3-byte buffer too small and reports 4.
  EXPECT_EQ(C::ReadBytes(object, 0x30, &size, nullptr), -7);
  EXPECT_EQ(C::ReadBytes(object, 0x30, &size, &buffer), result::kBufferTooSmall);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(sim.Errors().empty());
  // An unknown name is answered with false and also recorded as an error.
  EXPECT_FALSE(sim.ChangeBytesPropertyBeforeRead("nobody", 0x30, {}));
  ASSERT_EQ(sim.Errors().size(), 1u);
  EXPECT_NE(sim.Errors()[0].find("nobody"), std::string::npos) << sim.Errors()[0];
}

struct Received {
  CorvidObject* receiver;
  uint32_t messageClass;
  uint32_t messageId;
  uint32_t unused4;
  CorvidObject* messageObject;
  uint32_t unused6;
  const void* data;
  uint32_t size;
  // Not an argument of the procedure: it is read back from the receiver during the call, the way a
  // real receive procedure finds its own state.
  void* context;
};
// Global because a receive procedure is a plain function and cannot capture anything. It has no
// lock, so only a test that delivers on a single thread may use it.
Received received;
// Atomic because several threads deliver at once.
std::atomic<int> deliveries{0};
// An arbitrary value that differs from kNoError, to show that Deliver passes on the procedure's
// own result.
constexpr int32_t kReceiverResult = 0x1234;

int32_t ZEL_CALL RecordingReceiveProcedure(CorvidObject* receiver, uint32_t messageClass,
                                           uint32_t messageId, uint32_t unused4,
                                           CorvidObject* messageObject, uint32_t unused6,
                                           const void* data, uint32_t size) {
  received = {receiver, messageClass,  messageId,
              unused4,  messageObject, unused6,
              data,     size,          C::Read(receiver, corvid::kReceiverContextProperty)};
  return kReceiverResult;
}

int32_t ZEL_CALL CountingReceiveProcedure(CorvidObject* receiver, uint32_t, uint32_t, uint32_t,
                                          CorvidObject*, uint32_t, const void*, uint32_t) {
  // Counts only if the context can be read, so a delivery that finds no context makes the total
  // too low.
  if (C::Read(receiver, corvid::kReceiverContextProperty) != nullptr) ++deliveries;
  return 0;
}

// A finished receiver of class 7 whose receive procedure is procedure.
CorvidObject* MakeReceiver(sim::Corvid& sim, corvid::ReceiveProcedure procedure, void* context) {
  CorvidObject* receiver = nullptr;
  EXPECT_EQ(C::MakeChild(sim.Root(), &receiver), result::kNoError);
  // Both properties are in place before the handler is added, so the first delivery already finds
  // its procedure and context.
  C::Write(receiver, corvid::kReceiverContextProperty, context);
  C::Write(receiver, corvid::kReceiveProcedureProperty, reinterpret_cast<void*>(procedure));
  C::Finish(receiver);
  C::AddHandler(receiver, 7, sim.Root());
  return receiver;
}

TEST(SimCorvid, DeliverReachesTheRegisteredReceiveProcedure) {
  sim::Corvid sim;
  int context = 0;
  CorvidObject* receiver = MakeReceiver(sim, &RecordingReceiveProcedure, &context);
  CorvidObject* message = sim.MakeObject();
  const uint8_t data[4] = {1, 2, 3, 4};
  // Drops the calls made during setup, so that the log below holds only what the delivery caused.
  sim.ClearCalls();
  received = Received{};

  // No handler is registered for class 8, so the result is kNoReceiver and the procedure is not
  // run.
  EXPECT_EQ(sim.Deliver(8, 3, message, data, 4), sim::kNoReceiver);
  EXPECT_EQ(received.receiver, nullptr);
  EXPECT_EQ(sim.Deliver(7, 3, message, data, corvid::kSerializedDataSize), kReceiverResult);
  EXPECT_EQ(received.receiver, receiver);
  EXPECT_EQ(received.messageClass, 7u);
  EXPECT_EQ(received.messageId, 3u);
  EXPECT_EQ(received.unused4, 0u);
  EXPECT_EQ(received.messageObject, message);
  EXPECT_EQ(received.unused6, 0u);
  // Compares addresses: the data is handed on as it is, not as a copy.
  EXPECT_EQ(received.data, data);
  EXPECT_EQ(received.size, corvid::kSerializedDataSize);
  EXPECT_EQ(received.context, &context);
  // Only the receive procedure's own call is logged, not the delivery.
  EXPECT_EQ(sim.Calls(), Calls{"object1.ReadPointerProperty(0x20c01001)"});

  C::RemoveHandler(receiver, 7, sim.Root());
  // Removing the handler is enough to stop delivery, even though the receiver is still alive.
  EXPECT_EQ(sim.Deliver(7, 3, message, data, 4), sim::kNoReceiver);
  C::Dispose(receiver);
  EXPECT_TRUE(sim.Errors().empty());
}

TEST(SimCorvid, DeliversFromSeveralThreadsAtOnce) {
  sim::Corvid sim;
  int context = 0;
  // The context must not be null here, or the procedure would count nothing.
  MakeReceiver(sim, &CountingReceiveProcedure, &context);
  deliveries = 0;
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sim] {
      for (int i = 0; i < kEach; ++i) sim.Deliver(7, static_cast<uint32_t>(i), nullptr, nullptr, 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 4 threads with 200 deliveries each must give 800, with none lost.
  EXPECT_EQ(deliveries.load(), kThreads * kEach);
  EXPECT_TRUE(sim.Errors().empty());
}

TEST(SimHostServices, HandsOutServicesWithAReferenceAndFailsOnRequest) {
  sim::Host host;
  zel::IObject* allocator = nullptr;
  EXPECT_EQ(host.services.GetService(zel::iid::kAllocator, 0, &allocator), result::kNoError);
  EXPECT_EQ(allocator, static_cast<zel::IObject*>(&host.allocator));
  // The lookup added a reference for the caller, who must release it.
  EXPECT_EQ(host.allocator.References(), 2);
  allocator->Release();

  // Only the second tracer lookup from here fails; the ones before and after it succeed.
  host.services.FailLookup(zel::iid::kTracer, result::kNotFound, 2);
  std::vector<zel::ResultCode> tracerResults;
  for (int i = 0; i < 3; ++i) {
    // Must be null again on every turn, since a non-empty out pointer is recorded as an error.
    zel::IObject* tracer = nullptr;
    tracerResults.push_back(host.services.GetService(zel::iid::kTracer, 0, &tracer));
    if (tracer != nullptr) tracer->Release();
  }
  EXPECT_EQ(tracerResults,
            (std::vector<zel::ResultCode>{result::kNoError, result::kNotFound, result::kNoError}));

  host.services.SetService(zel::iid::kCorvidIoAdapter, &host.ioAdapter);
  // Setting null takes the service away again, so the lookup below is refused.
  host.services.SetService(zel::iid::kCorvidIoAdapter, nullptr);
  zel::IObject* missing = &host.ioAdapter;
  EXPECT_EQ(host.services.GetService(zel::iid::kCorvidIoAdapter, 0, &missing),
            result::kInterfaceNotSupported);
  EXPECT_EQ(missing, nullptr);

  // Failed lookups are recorded too: one for the allocator, three for the tracer and one for the
  // adapter.
  EXPECT_EQ(host.services.Lookups(), (std::vector<zel::InterfaceId>{
                                         zel::iid::kAllocator, zel::iid::kTracer, zel::iid::kTracer,
                                         zel::iid::kTracer, zel::iid::kCorvidIoAdapter}));
  // The non-empty out pointer of the last lookup is the one error.
  std::string why;
  EXPECT_FALSE(host.Balanced(&why));
  // The whole text is compared, so this also proves that no reference is left over, not even on
  // the adapter that was set and taken away.
  EXPECT_EQ(why, "host services: GetService(0xdf241b2f) with a non-empty out\n");
}

TEST(SimRootProvider, HandsOutTheRootOrTheInjectedFailure) {
  sim::Host host;
  CorvidObject* root = nullptr;
  EXPECT_EQ(host.rootProvider.GetRoot(&root), result::kNoError);
  EXPECT_EQ(root, host.corvid.Root());
  // The failure leaves the out pointer null, and the failed call still counts, which makes 2.
  host.rootProvider.FailGetRoot(result::kNotFound);
  CorvidObject* none = nullptr;
  EXPECT_EQ(host.rootProvider.GetRoot(&none), result::kNotFound);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(host.rootProvider.GetRootCalls(), 2u);
  std::string why;
  // The root was obtained without a matching release, and the host is still balanced: GetRoot
  // gives the caller nothing to return.
  EXPECT_TRUE(host.Balanced(&why)) << why;
}

}  // namespace
