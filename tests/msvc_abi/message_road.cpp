// The whole road of messages through the plug-in: creation, subscriptions, deliveries through
// the receive procedure the module stored in its receiver, unsubscriptions and release.
#include "freestanding.h"
#include "scene.h"
#include "structures.h"
#include "subscribers.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;
using hdcorvid::IMessageSubscription;
using hdcorvid::MessageKey;
using subscribers::Subscriber;

constexpr uint32_t kSerialized = corvid::kSerializedDataSize;

// --- what Corvid knows ---

const uint8_t kSignature[] = {0xDE, 0xAD, 0xBE, 0xEF};
const uint8_t kSender[] = {'a', 'l', 'i', 'c', 'e'};
// Entry 0x30000003 exists but is empty, so a size query succeeds with 0. An id outside this table,
// such as 0x30000009, gets kPropertyNotFound instead. The letter calls below cover both cases.
const mini::RawProperty kLetterProperties[] = {
    {0x30000001, kSignature, sizeof kSignature},
    {0x30000002, kSender, sizeof kSender},
    {0x30000003, nullptr, 0},
};
// The selector is part of the key: "Sender" with 1 resolves to 0x30000002, while "Sender" with 2
// finds nothing and its log line ends without an arrow.
const mini::PropertyName kPropertyNames[] = {{L"Sender", 1, 0x30000002}};
// The flag decides the branch expected in kInboxCalls: a preparable child gets PrepareItem, the
// other one gets IOCreate.
const mini::Child kInboxChildren[] = {{"report", true}, {"invoice", false}};

// Without raw properties or children, whatever a subscriber reads from this message has to come
// from the serialized data.
const mini::MessageContent kOrderObject = {0, nullptr, 0, nullptr, 0, false};
const mini::MessageContent kLetterObject = {0, kLetterProperties, 3, nullptr, 0, false};
// The last member asks MakeMessage for an IO object that belongs to the message; it is logged as
// presetio1.
const mini::MessageContent kInboxObject = {
    corvid::kWrappableObjectKind, nullptr, 0, kInboxChildren, 2, true};

// --- what the module must call ---

const char* const kCreationCalls[] = {
    "root.RequestModule(\"params.ppl\", 10, -12)",
    "root.MakeChildObject(9, 0, 0) -> receiver1",
    "receiver1.WritePointerProperty(0x20c01001, ptr)",
    "receiver1.WritePointerProperty(0x21f01000, ptr)",
    "receiver1.FinishCreation()",
};

// A property is read in two steps: a null buffer asks for the size, then a buffer of that size
// takes the bytes. 0x30000001 reports 4 and is read with 4; 0x30000003 reports 0, so no second
// call follows. The letter is message2 because Run makes it second.
const char* const kLetterCalls[] = {
    "receiver1.ReadPointerProperty(0x20c01001)",
    "message2.ReadUInt32Property(0x21400080)",
    "message2.ReadPropertyBytes(0x30000001, null, 0)",
    "message2.ReadPropertyBytes(0x30000001, ptr, 4)",
    "message2.ReadPropertyBytes(0x30000003, null, 0)",
    "message2.ReadPropertyBytes(0x30000009, null, 0)",
    "root.ResolvePropertyId(\"Sender\", 1) -> 0x30000002",
    "message2.ReadPropertyBytes(0x30000002, null, 0)",
    "message2.ReadPropertyBytes(0x30000002, ptr, 5)",
    "root.ResolvePropertyId(\"Sender\", 2)",
};

// The third StepEnumeration of enum1 passes the end of two children. After ResetEnumeration the
// next step lands on the first child again, so item4 takes the preparable branch like item2. enum2
// ends at its first step because an item opened from an enumeration has no children. Every item
// and enumeration opened here must also be disposed of here.
const char* const kInboxCalls[] = {
    "receiver1.ReadPointerProperty(0x20c01001)",
    "message3.ReadUInt32Property(0x21400080)",
    "message3.CreateRelatedObject(0) -> item1",
    "message3.QueryRelatedObject(10) -> presetio1",
    "item1.OpenChild() -> enum1",
    "enum1.StepEnumeration()",
    "enum1.OpenChild() -> item2",
    "enum1.ReadFlagProperty(0x20601000)",
    "item2.PrepareItem()",
    "item2.OpenChild() -> enum2",
    "enum2.StepEnumeration()",
    "enum2.DisposeObject()",
    "item2.DisposeObject()",
    "enum1.StepEnumeration()",
    "enum1.OpenChild() -> item3",
    "enum1.ReadFlagProperty(0x20601000)",
    "item3.IOCreate(0, 1, 1) -> io1",
    "io1.DisposeObject()",  // by the host's IO object, which took io1 over
    "item3.DisposeObject()",
    "enum1.StepEnumeration()",
    "enum1.ResetEnumeration(0)",
    "enum1.StepEnumeration()",
    "enum1.OpenChild() -> item4",
    "enum1.ReadFlagProperty(0x20601000)",
    "item4.PrepareItem()",
    "item4.DisposeObject()",
    "enum1.DisposeObject()",
    "item1.DisposeObject()",
};

// io1 is made by IOCreate and has to be disposed of. presetio1 belongs to the message, so
// kInboxCalls holds no DisposeObject for it.
const char* const kInboxWrapIo[] = {"WrapIo(10, io1, created)", "WrapIo(10, presetio1, preset)"};
const char* const kInboxTrace[] = {"700: HdCorvidPlugin::GetIo IOCreate begin",
                                   "700: HdCorvidPlugin::GetIo IOCreate end"};

// Walks one plug-in through its whole life against one mini Corvid. The steps depend on each
// other: object numbers such as receiver1 and item4 count up over the whole run, and the
// registered classes carry over from step to step, so moving or adding a step changes the lines
// expected later.
class Road {
 public:
  Road(Checks& checks, zel::IObjectFactory& factory, Scene& scene)
      : checks_(checks), factory_(factory), scene_(scene), corvid_(scene.corvid) {}

  void Run();

 private:
  // One Subscribe call and what it must leave behind. A null subscriber skips the reference check;
  // null keys go with a count of 0.
  struct Subscription {
    const char* what;
    Subscriber* subscriber;
    const MessageKey* keys;
    uint32_t count;
    zel::ResultCode result;
    uint32_t references;  // the subscriber's afterwards
    ExpectedLines calls;
  };

  struct Unsubscription {
    const char* what;
    Subscriber& subscriber;
    zel::ResultCode result;
    uint32_t references;
    ExpectedLines calls;
  };

  // The answer is what Corvid::Deliver returns: the result of the receive procedure, or
  // kNoReceiver when no receiver holds the class.
  struct Delivery {
    const char* what;
    MessageKey key;
    corvid::CorvidObject* object;
    const void* data;
    uint32_t size;
    int32_t answer;
  };

  // False means there is no plug-in or no receiver1, and the later steps cannot run.
  bool Create();
  void Subscribe(const Subscription& subscription);
  void Deliver(const Delivery& delivery);
  void Unsubscribe(const Unsubscription& unsubscription);
  void CheckCalls(const char* what, const ExpectedLines& expected);
  void CheckReceiverWithoutContext(corvid::CorvidObject* message, const void* data);
  void Release();
  void CheckSecondaryInterface();

  Checks& checks_;
  zel::IObjectFactory& factory_;
  Scene& scene_;
  mini::Corvid& corvid_;
  // Set by Create and null again after Release. Subscribe and Unsubscribe use it without a check,
  // which is why Run stops when Create fails.
  IMessageSubscription* plugin_ = nullptr;
};

// Compares the whole log with the expected lines and then empties it, so the next check sees just
// the calls made since this one. An unexpected extra call therefore shows up at the step that
// caused it.
void Road::CheckCalls(const char* what, const ExpectedLines& expected) {
  checks_.Lines(Text(what).Add(": Corvid calls").c_str(), expected, corvid_.calls(),
                corvid_.callCount());
  corvid_.ClearCalls();
}

bool Road::Create() {
  void* out = nullptr;
  checks_.Code(
      "CreateInstance(IMessageSubscription)", result::kNoError,
      factory_.CreateInstance(&scene_.host.services, hdcorvid::iid::kMessageSubscription, &out));
  CheckCalls("creation", kCreationCalls);
  // The root is asked for once, at creation.
  checks_.Number(
      "creation: root provider lookups", 1,
      static_cast<int32_t>(scene_.host.services.LookupsOf(zel::iid::kCorvidRootProvider)));
  checks_.Number("creation: GetRoot calls", 1,
                 static_cast<int32_t>(scene_.host.rootProvider.calls()));
  checks_.Number("creation: trace lines", 0, static_cast<int32_t>(scene_.host.tracer.lineCount()));
  // Find and PointerProperty read the mini Corvid directly and log nothing, so these checks do not
  // disturb the expected calls.
  const mini::Object* receiver = corvid_.Find("receiver1");
  if (out == nullptr || receiver == nullptr) return false;
  plugin_ = static_cast<IMessageSubscription*>(out);
  // Addresses are compared, so the module must store the address of its IMessageSubscription
  // interface; the plug-in's second interface lies elsewhere in the same object.
  checks_.Pointer("the receiver's context property: the plug-in", plugin_,
                  corvid_.PointerProperty(&receiver->record, corvid::kReceiverContextProperty));
  checks_.That(
      "the receiver's receive procedure property is set",
      corvid_.PointerProperty(&receiver->record, corvid::kReceiveProcedureProperty) != nullptr,
      "null");
  return true;
}

// The reference count is read after the call. A subscriber starts with the one reference Run
// holds, so 2 means the plug-in took its own and 1 means it kept none.
void Road::Subscribe(const Subscription& s) {
  const Text what = Text("Subscribe ").Add(s.what);
  checks_.Code(what, static_cast<uint32_t>(s.result),
               static_cast<uint32_t>(plugin_->Subscribe(s.subscriber, s.count, s.keys)));
  if (s.subscriber != nullptr) {
    checks_.Number(Text(what).Add(": subscriber references"), static_cast<int32_t>(s.references),
                   static_cast<int32_t>(s.subscriber->references()));
  }
  CheckCalls(what.c_str(), s.calls);
}

void Road::Unsubscribe(const Unsubscription& u) {
  const Text what = Text("Unsubscribe ").Add(u.what);
  checks_.Code(what, static_cast<uint32_t>(u.result),
               static_cast<uint32_t>(plugin_->Unsubscribe(&u.subscriber)));
  checks_.Number(Text(what).Add(": subscriber references"), static_cast<int32_t>(u.references),
                 static_cast<int32_t>(u.subscriber.references()));
  CheckCalls(what.c_str(), u.calls);
}

// The call log then holds the delivery's calls only.
void Road::Deliver(const Delivery& d) {
  corvid_.ClearCalls();
  const Text what = Text("delivery of ").Add(d.what);
  checks_.Number(what.c_str(), d.answer,
                 corvid_.Deliver(d.key.messageClass, d.key.messageId, d.object, d.data, d.size));
}

// A receiver whose context property holds no plug-in: the procedure answers 0x80000040.
void Road::CheckReceiverWithoutContext(corvid::CorvidObject* message, const void* data) {
  // receiver1 is there, since Run goes on only after Create has found it.
  const mini::Object* receiver = corvid_.Find("receiver1");
  auto procedure = reinterpret_cast<corvid::ReceiveProcedure>(
      corvid_.PointerProperty(&receiver->record, corvid::kReceiveProcedureProperty));
  // The stranger has no pointer properties, so its context reads as null. It holds no message
  // classes either, and Corvid::Deliver would pass it over, hence the direct call of the
  // procedure.
  corvid::CorvidObject* stranger = corvid_.MakeStranger();
  checks_.Code("the receive procedure called for another receiver", result::kUnexpected,
               static_cast<uint32_t>(procedure(stranger, 1, 1, 0, message, 0, data, kSerialized)));
  const char* const calls[] = {"stranger1.ReadPointerProperty(0x20c01001)"};
  CheckCalls("the receive procedure called for another receiver", calls);
}

// Create obtained the one reference held here, so the count must drop to 0, and with it the
// plug-in lets go of its receiver and remaining subscribers.
void Road::Release() {
  checks_.Number("plug-in Release", 0, static_cast<int32_t>(plugin_->Release()));
  plugin_ = nullptr;
}

// The plug-in's second interface lies at another address of the same object.
void Road::CheckSecondaryInterface() {
  // References are traced through the two interfaces of one object: creation gives 1, the query
  // for the main interface 2, the query back 3. The releases then count down to 2, 1 and 0, which
  // holds only if both interfaces share one counter.
  void* out = nullptr;
  checks_.Code(
      "CreateInstance(IPluginSecondary)", result::kNoError,
      factory_.CreateInstance(&scene_.host.services, hdcorvid::iid::kPluginSecondary, &out));
  // Drops the creation calls, which Create has already checked for the first plug-in.
  corvid_.ClearCalls();
  if (out == nullptr) return;
  auto* secondary = static_cast<hdcorvid::IPluginSecondary*>(out);
  checks_.Code("SecondaryMethod", result::kNoError, secondary->SecondaryMethod(&out));
  void* main = nullptr;
  checks_.Code("secondary QueryInterface(IMessageSubscription)", result::kNoError,
               secondary->QueryInterface(hdcorvid::iid::kMessageSubscription, &main));
  // Starts non-null so that the check below can tell a pointer cleared by the refused query from
  // one left alone.
  void* unknown = &out;
  checks_.Code("secondary QueryInterface(0x12345678)", result::kInterfaceNotSupported,
               secondary->QueryInterface(0x12345678u, &unknown));
  checks_.Pointer("secondary QueryInterface(0x12345678): out", nullptr, unknown);
  if (main != nullptr) {
    auto* subscription = static_cast<IMessageSubscription*>(main);
    void* back = nullptr;
    checks_.Code("main QueryInterface(IPluginSecondary)", result::kNoError,
                 subscription->QueryInterface(hdcorvid::iid::kPluginSecondary, &back));
    checks_.Pointer("main QueryInterface(IPluginSecondary): the secondary interface", secondary,
                    back);
    if (back != nullptr) static_cast<hdcorvid::IPluginSecondary*>(back)->Release();
    checks_.Number("main Release", 1, static_cast<int32_t>(subscription->Release()));
  }
  checks_.Number("secondary Release", 0, static_cast<int32_t>(secondary->Release()));
  // The receiver is the second one made in this scene. Nothing was subscribed, so no
  // RemoveMessageHandler may come before its disposal.
  const char* const calls[] = {"receiver2.DisposeObject()"};
  CheckCalls("release of the second plug-in", calls);
}

// The three messages are numbered in the order they are made: order is message1, letter message2,
// inbox message3. The expected lines rely on those numbers.
void Road::Run() {
  corvid_.SetPropertyNames(kPropertyNames, 1);
  corvid_.SetStructures(structures::kStructures, 3);
  corvid::CorvidObject* order = corvid_.MakeMessage(kOrderObject);
  corvid::CorvidObject* letter = corvid_.MakeMessage(kLetterObject);
  corvid::CorvidObject* inbox = corvid_.MakeMessage(kInboxObject);
  const structures::OrderData orderData = structures::MakeOrder();
  if (!Create()) return;

  // The subscribers live on this stack frame, so the plug-in has to drop its references before Run
  // ends; Release near the end does that for browser, which is never unsubscribed.
  subscribers::FieldReader fields(checks_, scene_.host.allocator);
  subscribers::ResultSetter second(checks_);
  subscribers::ContextReader context(checks_);
  subscribers::ItemBrowser browser(checks_, scene_.host.ioAdapter, corvid_);
  subscribers::ResultSetter refused(checks_);
  const MessageKey fieldKeys[] = {{1, 1}};
  // Both keys share class 1 with fields and context. (1, 1) reaches two subscribers, and the class
  // must be registered with Corvid once, not per key.
  const MessageKey secondKeys[] = {{1, 1}, {1, 3}};
  const MessageKey contextKeys[] = {{1, 3}};
  const MessageKey browserKeys[] = {{2, 4}};
  const MessageKey refusedKeys[] = {{5, 1}, {9, 1}};  // Corvid refuses class 9
  corvid_.RefuseHandlerClass(9, result::kAccessDenied);

  const char* const registerClass1[] = {"receiver1.AddMessageHandler(1, 0, root, 0, 0, 0, 0)"};
  const char* const registerClass2[] = {"receiver1.AddMessageHandler(2, 0, root, 0, 0, 0, 0)"};
  // Class 5 is accepted before class 9 is refused, so the failed subscription must take class 5
  // back. The delivery of (5, 1) later confirms that nothing of it is left.
  const char* const refusedClass9[] = {"receiver1.AddMessageHandler(5, 0, root, 0, 0, 0, 0)",
                                       "receiver1.AddMessageHandler(9, 0, root, 0, 0, 0, 0)",
                                       "receiver1.RemoveMessageHandler(5, root)"};
  // The order matters: fields registers class 1, so second and context expect no Corvid calls at
  // all. A repeated subscriber is refused and keeps its 2 references, while an empty key list
  // succeeds without taking a reference.
  const Subscription subscriptions[] = {
      {"fields", &fields, fieldKeys, 1, result::kNoError, 2, registerClass1},
      {"second", &second, secondKeys, 2, result::kNoError, 2, {}},
      {"context", &context, contextKeys, 1, result::kNoError, 2, {}},
      {"browser", &browser, browserKeys, 1, result::kNoError, 2, registerClass2},
      {"fields a second time", &fields, fieldKeys, 1, result::kUnspecifiedError, 2, {}},
      {"with a class Corvid refuses", &refused, refusedKeys, 2, result::kUnspecifiedError, 1,
       refusedClass9},
      {"without a subscriber", nullptr, fieldKeys, 1, result::kInvalidArgument, 0, {}},
      {"with no keys", &refused, nullptr, 0, result::kNoError, 1, {}},
  };
  for (const Subscription& subscription : subscriptions) Subscribe(subscription);

  // fields sets 5, then second sets -3: the last one wins. Nobody wants (1, 2); class 5 went.
  Deliver({"(1, 1) with the Order structure", {1, 1}, order, &orderData, kSerialized, -3});
  // Class 1 is registered, so the procedure does run and answers 0 itself; that differs from
  // kNoReceiver, which means no procedure was called.
  Deliver({"(1, 2), subscribed by nobody", {1, 2}, order, &orderData, kSerialized, 0});
  // Data whose size is not kSerializedDataSize is no structure: field reads find nothing.
  Deliver({"(1, 3), raw properties only", {1, 3}, letter, &orderData, sizeof orderData, -3});
  CheckCalls("delivery of (1, 3)", kLetterCalls);
  host::IoAdapter& adapter = scene_.host.ioAdapter;
  Deliver({"(2, 4), the message's object as an item", {2, 4}, inbox, nullptr, 0, 0});
  CheckCalls("delivery of (2, 4)", kInboxCalls);
  checks_.Lines("delivery of (2, 4): WrapIo calls", kInboxWrapIo, adapter.calls(),
                adapter.callCount());
  Text lines[host::Tracer::kMaxLines];
  checks_.Lines("delivery of (2, 4): trace lines", kInboxTrace, lines,
                TraceLines(scene_.host.tracer, lines, host::Tracer::kMaxLines));
  // The one left is receiver1. The root, the messages and presetio1 belong to the host and are not
  // counted.
  checks_.Number("after (2, 4): objects the module made still live", 1,
                 static_cast<int32_t>(corvid_.LiveMadeObjects()));
  const int32_t noReceiver = mini::Corvid::kNoReceiver;
  Deliver({"(5, 1), its class withdrawn", {5, 1}, order, &orderData, kSerialized, noReceiver});
  corvid_.ClearCalls();
  CheckReceiverWithoutContext(order, &orderData);

  // second counts 2 because it took (1, 1) and (1, 3); (1, 2) reached nobody, and the refused
  // subscriber must not have been called for class 5.
  const struct {
    const char* name;
    const Subscriber& subscriber;
    int32_t messages;
  } received[] = {{"fields", fields, 1},
                  {"second", second, 2},
                  {"context", context, 1},
                  {"browser", browser, 1},
                  {"the refused one", refused, 0}};
  for (const auto& r : received) {
    checks_.Number(Text("messages received by ").Add(r.name), r.messages,
                   static_cast<int32_t>(r.subscriber.messages()));
  }
  const MessageKey& last = second.lastKey();
  checks_.Same("the key second received last", "(1, 3)",
               Text("(")
                   .Decimal(static_cast<int32_t>(last.messageClass))
                   .Add(", ")
                   .Decimal(static_cast<int32_t>(last.messageId))
                   .Add(')')
                   .c_str());

  // Unsubscribed, fields receives nothing more while second still takes (1, 1).
  Unsubscribe({"fields", fields, result::kNoError, 1, {}});
  Deliver({"(1, 1) after fields left", {1, 1}, order, &orderData, kSerialized, -3});
  corvid_.ClearCalls();
  // The answer of -3 is the same with or without fields, since second answers last in both cases.
  // The count is what shows that fields was left out.
  checks_.Number("messages received by fields after it left", 1,
                 static_cast<int32_t>(fields.messages()));
  const char* const unregisterClass1[] = {"receiver1.RemoveMessageHandler(1, root)"};
  // Leaving class 1 is expected only with its last subscriber: second goes while context still
  // wants (1, 3), so no call is made, and then context triggers the removal.
  const Unsubscription unsubscriptions[] = {
      {"fields a second time", fields, result::kUnspecifiedError, 1, {}},
      {"second", second, result::kNoError, 1, {}},
      {"context, the last of class 1", context, result::kNoError, 1, unregisterClass1},
  };
  for (const Unsubscription& unsubscription : unsubscriptions) Unsubscribe(unsubscription);
  Deliver({"(1, 3) after class 1 left", {1, 3}, letter, nullptr, 0, noReceiver});

  // browser stays subscribed: the release takes it out.
  checks_.That("class 2 still registered before the release", corvid_.IsRegistered(2), "not");
  Release();
  // The handler has to go before the receiver, because the mini Corvid records an error for an
  // operation on a disposed object.
  const char* const teardown[] = {"receiver1.RemoveMessageHandler(2, root)",
                                  "receiver1.DisposeObject()"};
  CheckCalls("plug-in release", teardown);
  checks_.Number("browser references after the release", 1,
                 static_cast<int32_t>(browser.references()));
  CheckSecondaryInterface();
}

}  // namespace

// The Road is a temporary that ends with its statement, so the plug-ins are released before
// CheckGivenBack looks at the scene, and the scene outlives everything that refers to it.
void CheckMessageRoad(Checks& checks, zel::IObjectFactory& factory) {
  Scene* scene = new Scene;
  Road(checks, factory, *scene).Run();
  CheckGivenBack(checks, "message road", *scene);
  delete scene;
}
