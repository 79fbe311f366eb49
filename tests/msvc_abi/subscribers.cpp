/*
 * Checks a message view from inside ProcessMessage: subscriber classes override Handle to call the
 * view's methods and compare result codes, Variants, pointers and reference counts with expected
 * outcomes, many of them held in tables. ProcessMessage records the message before it calls Handle
 * and reports success whatever the checks found, so a mismatch shows only in the shared Checks
 * object. A Variant is set to a known value, passed to a read, then described, checked and
 * destroyed by CheckValue. A handler stops early where later calls need a pointer that was not
 * delivered; one subscriber raises a fault instead of checking.
 */
#include "subscribers.h"

#include "freestanding.h"
#include "variants.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace subscribers {
namespace {

namespace result = zel::result;

// What a read leaves in a Variant it does not write to.
constexpr int32_t kUntouched = 0x5A5A5A5A;

// Checks the Variant against its expected description and its layout, then destroys it.
// A null expected value means the Variant is still the untouched Int32.
void CheckValue(Checks& checks, const Text& what, zel::Variant& variant, const char* expected) {
  // For a null expected value the sentinel is described by the same code as the result, so both
  // sides read "Int32 1515870810" when nothing was written.
  const Text wanted =
      expected != nullptr ? Text(expected) : variants::Describe(variants::Int32(kUntouched));
  // Add appends in place, so each label starts from a copy of what; otherwise the suffixes would
  // pile up.
  checks.Same(Text(what).Add(": value"), wanted, variants::Describe(variant));
  const char* problem = variants::LayoutProblem(variant);
  checks.That(Text(what).Add(": layout"), problem == nullptr, problem == nullptr ? "" : problem);
  // Destroy comes last because it frees the payload and zeroes the Variant. Callers that count
  // host blocks rely on this having happened when CheckValue returns.
  variants::Destroy(checks, variant);
}

struct FieldRead {
  const wchar_t* path;
  // Checked separately from value, because success does not imply a write: "count.more" gives
  // kNoError and leaves the sentinel.
  zel::ResultCode result;
  const char* value;  // the Variant's description afterwards; null: left untouched
};

// A path is a chain of names or hexadecimal ids joined by dots. The number after a colon counts
// from zero among fields of the same id, and no number means the first: "0x42.0x4" reads 1001, as
// Header.id does, while "Header.0x4:1" reads 4242. Values are compared as Describe prints them, so
// a doubled backslash here is one backslash in the text.
const FieldRead kFieldReads[] = {
    {L"small", result::kNoError, "Int32 255"},
    {L"payload", result::kNoError, "ByteArray 3 bytes: 09 08 07"},
    {L"port", result::kNoError, "Int32 8080"},
    {L"count", result::kNoError, "Int32 1234"},
    {L"big", result::kNoError, "Int64 0x100000002"},
    {L"mask", result::kNoError, "Int32 -1"},
    {L"letter", result::kNoError, "Int32 12354"},
    {L"raw", result::kNoError, "ByteArray 5 bytes: 01 02 03 04 05"},
    {L"name", result::kNoError, "WideString \"a\\0b\""},
    {L"title", result::kNoError, "WideString \"Gr\\u00fc\\u00dfe \\\"quoted\\\"\""},
    {L"empty", result::kNoError, "ByteArray 0 bytes"},
    {L"Header.id", result::kNoError, "Int32 1001"},
    {L"Header.flags", result::kNoError, "Int32 17"},
    {L"Header.Inner.deep", result::kNoError, "Int32 48879"},
    {L"Header.Inner.label", result::kNoError, "WideString \"label\""},
    // Id form: the second 4-byte field of Header, two levels down by type, the second
    // type-2 field, the second text.
    {L"Header.0x4:1", result::kNoError, "Int32 4242"},
    {L"0x42.0x43.0x3", result::kNoError, "Int32 48879"},
    {L"0x2:1", result::kNoError, "ByteArray 3 bytes: 09 08 07"},
    {L"0x38:1", result::kNoError, "WideString \"Gr\\u00fc\\u00dfe \\\"quoted\\\"\""},
    {L"0x42.0x4", result::kNoError, "Int32 1001"},
    // A leaf before the last segment: 0, and nothing is read.
    {L"count.more", result::kNoError, nullptr},
    {L"missing", result::kUnspecifiedError, nullptr},
    {L"Header.Inner.missing", result::kUnspecifiedError, nullptr},
    {L"Header", result::kUnspecifiedError, nullptr},      // a structure is no leaf
    {L"odd", result::kUnspecifiedError, nullptr},         // type 7 converts to nothing
    {L"terminator", result::kUnspecifiedError, nullptr},  // the table's end is no field
};

// A Variant that holds a value of the host's allocator when it is passed in.
struct HeldValue {
  const char* what;
  // A plain function pointer, so the lambdas in the table can capture nothing and get the
  // allocator as an argument.
  zel::Variant (*make)(zel::IAllocator& allocator);
  const wchar_t* path;
  const char* value;
};

// These bytes occur in none of the expected values, so a payload that was not replaced shows in
// the description.
const uint8_t kHeldBytes[] = {0xAA, 0xBB};

// The rows cross the kinds of ownership: a block replaced by a value without one, by another
// array, by short text, and short text replaced by long. Short held text may need no block, but it
// still holds a reference to the allocator.
const HeldValue kHeldValues[] = {
    {"ByteArray replaced by an Int32",
     [](zel::IAllocator& a) { return variants::ByteArrayFrom(a, kHeldBytes, 2); }, L"count",
     "Int32 1234"},
    {"ByteArray replaced by a ByteArray",
     [](zel::IAllocator& a) { return variants::ByteArrayFrom(a, kHeldBytes, 2); }, L"payload",
     "ByteArray 3 bytes: 09 08 07"},
    {"long WideString replaced by an Int32",
     [](zel::IAllocator& a) { return variants::WideStringFrom(a, L"held on the heap", 16); },
     L"port", "Int32 8080"},
    {"long WideString replaced by a short one",
     [](zel::IAllocator& a) { return variants::WideStringFrom(a, L"held on the heap", 16); },
     L"name", "WideString \"a\\0b\""},
    {"short WideString replaced by a long one",
     [](zel::IAllocator& a) { return variants::WideStringFrom(a, L"held", 4); }, L"title",
     "WideString \"Gr\\u00fc\\u00dfe \\\"quoted\\\"\""},
};

// Builds a label such as "GetValue(Header.id)"; Wide escapes whatever is not printable ASCII.
Text PathText(const char* prefix, const wchar_t* path) {
  return Text(prefix).Add('(').Wide(path).Add(')');
}

}  // namespace

// --- Subscriber ---

zel::ResultCode Subscriber::QueryInterface(zel::InterfaceId iid, void** out) {
  // Only the base object id is answered. For another id *out becomes null, so the caller cannot go
  // on with an old pointer.
  if (iid != zel::iid::kObject) {
    *out = nullptr;
    return result::kInterfaceNotSupported;
  }
  *out = static_cast<hdcorvid::IMessageSubscriber*>(this);
  // The caller owns this reference and must Release it. The count is bookkeeping only: Release
  // does not delete the object at zero, so its creator must keep it alive.
  AddRef();
  return result::kNoError;
}

// Neither pointer may be null, as both are dereferenced. The count and the key are stored before
// Handle runs, so they are kept even when an exception leaves Handle.
zel::ResultCode Subscriber::ProcessMessage(const MessageKey* key, IPropertyContainer* view) {
  ++messages_;
  lastKey_ = *key;
  Handle(*view);
  return result::kNoError;
}

// The Int32 owns no memory, so the local Variant needs no Destroy after the call.
void Subscriber::SetResult(IPropertyContainer& view, int32_t value) {
  zel::Variant answer = variants::Int32(value);
  checks_.Code("SetValue(CorvidProcessingEventResult, Int32)", result::kNoError,
               view.SetValue(hdcorvid::kProcessingResultName, &answer));
}

// --- FieldReader ---

void FieldReader::Handle(IPropertyContainer& view) {
  ReadFields(view);
  ReplaceHeldValues(view);
  SetResult(view, 5);
}

void FieldReader::ReadFields(IPropertyContainer& view) {
  for (const FieldRead& read : kFieldReads) {
    const Text what = PathText("GetValue", read.path);
    // Each row starts with a fresh sentinel, so a value from the row before cannot pass for this
    // one's.
    zel::Variant value = variants::Int32(kUntouched);
    checks_.Code(what, static_cast<uint32_t>(read.result),
                 static_cast<uint32_t>(view.GetValue(read.path, &value)));
    // Runs for failed reads too: with a null expected value it then demands that the Variant was
    // not touched.
    CheckValue(checks_, what, value, read.value);
  }
}

// The module destroys what a Variant held before it stores the field: blocks of the host's
// allocator go back to it, and its reference is released.
void FieldReader::ReplaceHeldValues(IPropertyContainer& view) {
  for (const HeldValue& held : kHeldValues) {
    const Text what = Text("GetValue into a ").Add(held.what);
    // Both counts are taken before make, so the balance covers creation, replacement and
    // destruction. For an array replaced by an Int32, make adds one block and one reference;
    // CheckValue frees nothing for an Int32, so only the module's own clean-up can bring the
    // counts back.
    const int32_t outstanding = allocator_.outstanding();
    const uint32_t references = allocator_.references();
    zel::Variant value = held.make(allocator_);
    checks_.Code(what, result::kNoError, static_cast<uint32_t>(view.GetValue(held.path, &value)));
    CheckValue(checks_, what, value, held.value);
    // Compared after CheckValue, since the value the module stored may hold a block or a reference
    // itself until it is destroyed.
    checks_.Number(Text(what).Add(": host blocks outstanding afterwards"), outstanding,
                   allocator_.outstanding());
    checks_.Number(Text(what).Add(": host allocator references afterwards"),
                   static_cast<int32_t>(references), static_cast<int32_t>(allocator_.references()));
  }
  // Asked once after the loop, so a bad free shows here without telling which row caused it.
  checks_.Number("host allocator: frees of blocks that were not its own", 0, allocator_.badFrees());
}

// --- ResultSetter ---

void ResultSetter::Handle(IPropertyContainer& view) {
  // The valid result goes in first, so the two refused calls have something they could spoil. This
  // handler checks only their codes; the result that remains has to be checked by whoever sent the
  // message.
  SetResult(view, -3);
  checks_.Code("SetValue(CorvidProcessingEventResult, null)", result::kInvalidArgument,
               view.SetValue(hdcorvid::kProcessingResultName, nullptr));
  // The name used below has one more letter than the accepted one, so a comparison of the prefix
  // alone would wrongly let the 9 through.
  zel::Variant other = variants::Int32(9);
  checks_.Code("SetValue under another name", result::kUnspecifiedError,
               view.SetValue("CorvidProcessingEventResults", &other));
}

// --- ContextReader ---

namespace {

struct PropertyRead {
  const char* what;
  uint32_t id;          // by id when name is null
  const wchar_t* name;  // by name, with selector in the Variant
  // The Int32 the Variant holds on the way in. It is ignored for reads by id, which start from the
  // sentinel.
  int32_t selector;
  zel::ResultCode result;
  const char* value;  // null: the Variant untouched
};

// An empty property and an absent one must stay distinct: the first succeeds with a ByteArray of 0
// bytes, the second gives kNotFound and writes nothing. The last row expects "Int32 2" rather than
// null because its Variant went in holding the selector, and a failed read must leave that in
// place.
const PropertyRead kPropertyReads[] = {
    {"GetValueById(0x30000001)", 0x30000001, nullptr, 0, result::kNoError,
     "ByteArray 4 bytes: de ad be ef"},
    {"GetValueById(0x30000003), an empty property", 0x30000003, nullptr, 0, result::kNoError,
     "ByteArray 0 bytes"},
    {"GetValueById(0x30000009), no such property", 0x30000009, nullptr, 0, result::kNotFound,
     nullptr},
    {"GetValue(Sender) with selector 1", 0, L"Sender", 1, result::kNoError,
     "ByteArray 5 bytes: 61 6c 69 63 65"},
    {"GetValue(Sender) with selector 2, which Corvid cannot resolve", 0, L"Sender", 2,
     result::kNotFound, "Int32 2"},
};

// One call that must be refused, with its exact code; the lambda supplies whatever arguments the
// entry takes.
struct Unoffered {
  const char* what;
  zel::ResultCode (*call)(IPropertyContainer& container);
  zel::ResultCode result;
};

// The entries both offer only as stubs, in table order.
const Unoffered kReservedEntries[] = {
    {"Reserved3", [](IPropertyContainer& c) { return c.Reserved3(); }, result::kNotSupported},
    {"Reserved4", [](IPropertyContainer& c) { return c.Reserved4(); }, result::kNotSupported},
    {"Reserved5", [](IPropertyContainer& c) { return c.Reserved5(); }, result::kNotSupported},
    {"Reserved7", [](IPropertyContainer& c) { return c.Reserved7(); }, result::kNotSupported},
    {"Reserved8", [](IPropertyContainer& c) { return c.Reserved8(); }, result::kNotSupported},
    {"Reserved9", [](IPropertyContainer& c) { return c.Reserved9(); }, result::kNotSupported},
    {"Reserved10", [](IPropertyContainer& c) { return c.Reserved10(); }, result::kNotSupported},
    {"Reserved11", [](IPropertyContainer& c) { return c.Reserved11(); }, result::kNotSupported},
    {"Reserved15", [](IPropertyContainer& c) { return c.Reserved15(); }, result::kNotSupported},
};

// Kept apart from the shared table because the context properties do serve this entry. The id is
// one they deliver, so the refusal comes from the view and not from an unknown property.
const Unoffered kViewOnlyStubs[] = {
    {"GetValueById",
     [](IPropertyContainer& c) {
       zel::Variant value{};
       return c.GetValueById(0x30000001, &value);
     },
     result::kNotSupported},
};

// The view accepts each of these calls: the same name gives it a named object, SetResult sets an
// Int32 under the same result name, and the base id returns the view itself. Only the context
// properties refuse them, the last with a code of its own.
const Unoffered kContextOnlyStubs[] = {
    {"GetNamedObject",
     [](IPropertyContainer& c) {
       void* out = nullptr;
       return c.GetNamedObject(hdcorvid::kContextPropertiesName, &out);
     },
     result::kNotSupported},
    {"SetValue(CorvidProcessingEventResult, Int32 1)",
     [](IPropertyContainer& c) {
       zel::Variant one = variants::Int32(1);
       return c.SetValue(hdcorvid::kProcessingResultName, &one);
     },
     result::kNotSupported},
    {"QueryInterface(0)",
     [](IPropertyContainer& c) {
       void* out = nullptr;
       return c.QueryInterface(zel::iid::kObject, &out);
     },
     result::kNotImplemented},
};

// The array length is deduced from the argument, so a table can grow without a count to keep in
// step. The prefix tells apart the two runs of the shared table, as in "view Reserved3".
template <uint32_t kCount>
void CallAll(Checks& checks, const char* prefix, IPropertyContainer& container,
             const Unoffered (&entries)[kCount]) {
  for (const Unoffered& entry : entries) {
    checks.Code(Text(prefix).Add(entry.what), static_cast<uint32_t>(entry.result),
                static_cast<uint32_t>(entry.call(container)));
  }
}

}  // namespace

void ContextReader::Handle(IPropertyContainer& view) {
  // Starts as null, so a call that fails without writing is caught by the check before the cast.
  void* named = nullptr;
  checks_.Code("GetNamedObject(ctx_properties)", result::kNoError,
               view.GetNamedObject(hdcorvid::kContextPropertiesName, &named));
  void* other = nullptr;
  checks_.Code("GetNamedObject(ctx_other)", result::kNotFound,
               view.GetNamedObject("ctx_other", &other));
  // The path is one that FieldReader reads successfully, so what makes it fail here is the message
  // without a structure.
  zel::Variant field = variants::Int32(kUntouched);
  checks_.Code("GetValue(count) of a message without a structure", result::kUnspecifiedError,
               view.GetValue(L"count", &field));
  CheckValue(checks_, Text("GetValue(count) of a message without a structure"), field, nullptr);
  void* item = nullptr;
  checks_.Code("QueryInterface(ICorvidItem) of an object of another kind", result::kNotSupported,
               view.QueryInterface(hdcorvid::iid::kCorvidItem, &item));
  checks_.Pointer("QueryInterface(ICorvidItem) of an object of another kind: item", nullptr, item);
  // The rest needs a usable second container. The view's own address is refused too, because the
  // checks below expect different answers from the two objects.
  if (!checks_.That("the context properties are an object of their own",
                    named != nullptr && named != &view, "null or the view")) {
    return;
  }
  // A void pointer carries no type, so this cast relies on GetNamedObject having stored an
  // IPropertyContainer pointer. There is no matching Release, as the object is lent and its count
  // stays at 1.
  auto& context = *static_cast<IPropertyContainer*>(named);
  ReadProperties(context);
  CallUnofferedEntries(view, context);
}

void ContextReader::ReadProperties(IPropertyContainer& context) {
  for (const PropertyRead& read : kPropertyReads) {
    // A missing name selects the read by id with the sentinel; otherwise the Variant carries the
    // selector in and the value out. For Sender it goes in as Int32 1 and comes back as a
    // ByteArray of 5 bytes.
    zel::Variant value = variants::Int32(read.name == nullptr ? kUntouched : read.selector);
    const zel::ResultCode code = read.name == nullptr ? context.GetValueById(read.id, &value)
                                                      : context.GetValue(read.name, &value);
    checks_.Code(read.what, static_cast<uint32_t>(read.result), static_cast<uint32_t>(code));
    CheckValue(checks_, Text(read.what), value, read.value);
  }
}

void ContextReader::CallUnofferedEntries(IPropertyContainer& view, IPropertyContainer& context) {
  CallAll(checks_, "view ", view, kReservedEntries);
  CallAll(checks_, "view ", view, kViewOnlyStubs);
  CallAll(checks_, "context properties ", context, kReservedEntries);
  CallAll(checks_, "context properties ", context, kContextOnlyStubs);

  void* self = nullptr;
  checks_.Code("view QueryInterface(0)", result::kNoError,
               view.QueryInterface(zel::iid::kObject, &self));
  // The view answers with its own address. No Release follows, since the view does not count
  // references.
  checks_.Pointer("view QueryInterface(0): the view itself", &view, self);
  void* unknown = nullptr;
  checks_.Code("view QueryInterface(0x12345678)", result::kNotSupported,
               view.QueryInterface(0x12345678u, &unknown));
  // Lent for the call, not counted.
  checks_.Number("view AddRef", 1, static_cast<int32_t>(view.AddRef()));
  // An object with a real count would have answered at least 2 to the AddRef above. A steady 1
  // from both calls shows that the count is fixed.
  checks_.Number("view Release", 1, static_cast<int32_t>(view.Release()));
  checks_.Number("context properties AddRef", 1, static_cast<int32_t>(context.AddRef()));
  checks_.Number("context properties Release", 1, static_cast<int32_t>(context.Release()));
}

// --- ItemBrowser ---

void ItemBrowser::Handle(IPropertyContainer& view) {
  // This handler owns the reference it gets here and gives it back in its last line, so each use
  // of the item has to stay between the two.
  void* out = nullptr;
  checks_.Code("QueryInterface(ICorvidItem)", result::kNoError,
               view.QueryInterface(hdcorvid::iid::kCorvidItem, &out));
  if (!checks_.That("QueryInterface(ICorvidItem) gives an item", out != nullptr, "null")) return;
  auto& item = *static_cast<hdcorvid::ICorvidItem*>(out);

  void* again = nullptr;
  checks_.Code("item QueryInterface(ICorvidItem)", result::kNoError,
               item.QueryInterface(hdcorvid::iid::kCorvidItem, &again));
  checks_.Pointer("item QueryInterface(ICorvidItem): the item itself", &item, again);
  // Released only if a second reference was really given: the count goes from 1 to 2 and back to
  // 1. Without the guard a failed query would cost the handler its only reference.
  if (again != nullptr)
    checks_.Number("item Release of that reference", 1, static_cast<int32_t>(item.Release()));
  // An item is not its own enumerator; the children are reached through GetEnumerator alone.
  void* enumerator = nullptr;
  checks_.Code("item QueryInterface(ICorvidItemEnum)", result::kInterfaceNotSupported,
               item.QueryInterface(hdcorvid::iid::kCorvidItemEnum, &enumerator));
  checks_.Code("item Reserved5", result::kNotImplemented, item.Reserved5());
  checks_.Code("item Reserved6", result::kNotImplemented, item.Reserved6());

  WalkChildren(item);
  OpenIo("the message's item", item, result::kNoError, "presetio1");
  // Zero is reached only if every reference taken on the item has been returned by now. The item
  // must not be used after this.
  checks_.Number("item Release, the last reference", 0, static_cast<int32_t>(item.Release()));
}

// Children: the first prepared (enumerable, no IO of its own), the second with an IO object.
void ItemBrowser::WalkChildren(hdcorvid::ICorvidItem& item) {
  hdcorvid::ICorvidItemEnum* enumerator = nullptr;
  checks_.Code("GetEnumerator", result::kNoError, item.GetEnumerator(&enumerator));
  // Every step below calls through the enumerator, so nothing is left to check without it.
  if (enumerator == nullptr) return;
  checks_.Code("enumerator Reserved5", result::kNotImplemented, enumerator->Reserved5());
  void* same = nullptr;
  checks_.Code("enumerator QueryInterface(ICorvidItemEnum)", result::kNoError,
               enumerator->QueryInterface(hdcorvid::iid::kCorvidItemEnum, &same));
  checks_.Pointer("enumerator QueryInterface(ICorvidItemEnum): the enumerator itself", enumerator,
                  same);
  // As with the item, the queried reference is returned at once, so that the final Release can
  // reach 0.
  if (same != nullptr) {
    checks_.Number("enumerator Release of that reference", 1,
                   static_cast<int32_t>(enumerator->Release()));
  }

  hdcorvid::ICorvidItem* first = nullptr;
  // Next hands over one reference, which the caller must Release. The enumerator keeps its
  // position, so the order of these calls decides which child is seen.
  checks_.Code("Next, child 1", result::kNoError, enumerator->Next(&first));
  if (first != nullptr) {
    OpenIo("child 1, prepared", *first, result::kNotFound, nullptr);
    // A prepared child without children still gives an enumerator, whose first Next says kFalse.
    // That differs from child 2, where GetEnumerator itself fails.
    hdcorvid::ICorvidItemEnum* below = nullptr;
    checks_.Code("child 1 GetEnumerator", result::kNoError, first->GetEnumerator(&below));
    if (below != nullptr) {
      hdcorvid::ICorvidItem* none = nullptr;
      checks_.Code("child 1's enumerator Next, no children", result::kFalse, below->Next(&none));
      checks_.Pointer("child 1's enumerator Next: item", nullptr, none);
      checks_.Number("child 1's enumerator Release", 0, static_cast<int32_t>(below->Release()));
    }
    checks_.Number("child 1 Release", 0, static_cast<int32_t>(first->Release()));
  }

  hdcorvid::ICorvidItem* second = nullptr;
  checks_.Code("Next, child 2", result::kNoError, enumerator->Next(&second));
  if (second != nullptr) {
    OpenIo("child 2", *second, result::kNoError, "io1");
    hdcorvid::ICorvidItemEnum* below = nullptr;
    checks_.Code("child 2 GetEnumerator, not prepared", result::kNotFound,
                 second->GetEnumerator(&below));
    checks_.Number("child 2 Release", 0, static_cast<int32_t>(second->Release()));
  }

  hdcorvid::ICorvidItem* end = nullptr;
  // The end is reported as kFalse with a null item, not as an error.
  checks_.Code("Next past the last child", result::kFalse, enumerator->Next(&end));
  checks_.Pointer("Next past the last child: item", nullptr, end);
  checks_.Code("enumerator Reset", result::kNoError, enumerator->Reset());
  hdcorvid::ICorvidItem* restarted = nullptr;
  // After the kFalse above, success here shows that Reset moved the position back. Child 1 was
  // already released to 0, so it must come with a new reference.
  checks_.Code("Next after Reset", result::kNoError, enumerator->Next(&restarted));
  if (restarted != nullptr) {
    checks_.Number("child 1 again, Release", 0, static_cast<int32_t>(restarted->Release()));
  }
  checks_.Number("enumerator Release", 0, static_cast<int32_t>(enumerator->Release()));
}

// A null io means that GetIo is expected to give no object. Otherwise io is the name of the Corvid
// object that must stand behind the one returned.
void ItemBrowser::OpenIo(const char* what, hdcorvid::ICorvidItem& item, zel::ResultCode expected,
                         const char* io) {
  zel::IObject* object = nullptr;
  const Text call = Text(what).Add(" GetIo");
  checks_.Code(call, static_cast<uint32_t>(expected), static_cast<uint32_t>(item.GetIo(&object)));
  if (io == nullptr) {
    checks_.Pointer(Text(call).Add(": IO object").c_str(), nullptr, object);
    return;
  }
  if (!checks_.That(Text(call).Add(" gives an IO object"), object != nullptr, "null")) return;
  // The adapter maps the zel object to its Corvid counterpart, whose name is then compared. This
  // has to precede the Release, which drops the last reference.
  checks_.Same(Text(call).Add(": the Corvid IO object behind it").c_str(), io,
               corvid_.Name(ioAdapter_.CorvidIoOf(object)));
  checks_.Number(Text(call).Add(": IO object Release").c_str(), 0,
                 static_cast<int32_t>(object->Release()));
}

// --- Raiser ---

void Raiser::Handle(IPropertyContainer&) {
  if (way_ == Way::kRaiseException) {
    // The noncontinuable flag keeps a handler from resuming here. The return keeps this way apart
    // from the null write below.
    RaiseException(code_, win32::kExceptionNoncontinuable, 0, nullptr);
    return;
  }
  // Volatile obliges the compiler to emit the write; a plain store through a null pointer could be
  // optimized away and no access violation would occur. The armed code plays no part in this way.
  volatile int32_t* const nowhere = nullptr;
  *nowhere = 1;
}

}  // namespace subscribers
