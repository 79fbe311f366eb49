// Creations of the plug-in that must fail: a service missing, out of memory, Corvid refusing
// a step of the receiver's creation, no host services at all. Each leaves nothing behind.
#include "freestanding.h"
#include "reports.h"
#include "scene.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace {

namespace result = zel::result;

// The call log line that opens the three lists of Corvid calls below; arguments are compared as
// text, so a changed number in the module's call fails the check.
constexpr char kRequestModule[] = "root.RequestModule(\"params.ppl\", 10, -12)";
const char* const kFailedTrace[] = {"300: Failed to construct object; result = 8000004b"};
const char* const kOutOfMemoryTrace[] = {
    "300: Exception during object construction: bad allocation"};
const char* const kRequestOnly[] = {kRequestModule};
// A refused call is logged without the "-> receiver1" that a successful one gets, and with no
// receiver made there is nothing to dispose of.
const char* const kMakeRefused[] = {kRequestModule, "root.MakeChildObject(9, 0, 0)"};
// Here the receiver exists before the refusal, so the log must end with its DisposeObject.
const char* const kFinishRefused[] = {
    kRequestModule,
    "root.MakeChildObject(9, 0, 0) -> receiver1",
    "receiver1.WritePointerProperty(0x20c01001, ptr)",
    "receiver1.WritePointerProperty(0x21f01000, ptr)",
    "receiver1.FinishCreation()",
    "receiver1.DisposeObject()",
};

void WithoutAllocator(Scene& s) {
  s.host.services.Withhold(zel::iid::kAllocator);
}
void WithoutTracer(Scene& s) {
  s.host.services.Withhold(zel::iid::kTracer);
}
void WithoutRootProvider(Scene& s) {
  s.host.services.Withhold(zel::iid::kCorvidRootProvider);
}
// The provider is found but its call fails, unlike the withheld service above; both must end in
// the same result and trace line.
void FailingGetRoot(Scene& s) {
  s.host.rootProvider.Fail(result::kNotFound);
}
// The tracer takes its record buffers from the process heap, so the module can still report this
// failure.
void OutOfMemory(Scene& s) {
  s.host.allocator.RefuseAll();
}
void RefusedRequestModule(Scene& s) {
  s.corvid.Refuse(mini::Operation::kRequestModule, result::kNotFound);
}
// The refusal's own code must not reach the caller: the table expects kUnspecifiedError for it.
void RefusedMakeChildObject(Scene& s) {
  s.corvid.Refuse(mini::Operation::kMakeChildObject, result::kAccessDenied);
}
void RefusedFinishCreation(Scene& s) {
  s.corvid.Refuse(mini::Operation::kFinishCreation, result::kNotReady);
}

// An empty trace or calls list is still checked: its count of 0 demands that nothing was recorded.
struct FailedCreation {
  const char* what;
  void (*arrange)(Scene& scene);
  zel::ResultCode result;
  ExpectedLines trace;  // "level: text"
  ExpectedLines calls;  // Corvid's
};

// Only a missing allocator or tracer is expected to fail without a trace line.
const FailedCreation kFailedCreations[] = {
    {"no allocator", &WithoutAllocator, result::kInterfaceNotSupported, {}, {}},
    {"no tracer", &WithoutTracer, result::kInterfaceNotSupported, {}, {}},
    {"no root provider", &WithoutRootProvider, result::kUnspecifiedError, kFailedTrace, {}},
    {"GetRoot fails", &FailingGetRoot, result::kUnspecifiedError, kFailedTrace, {}},
    {"allocator out of memory", &OutOfMemory, result::kOutOfMemory, kOutOfMemoryTrace, {}},
    {"RequestModule refused", &RefusedRequestModule, result::kUnspecifiedError, kFailedTrace,
     kRequestOnly},
    {"MakeChildObject refused", &RefusedMakeChildObject, result::kUnspecifiedError, kFailedTrace,
     kMakeRefused},
    {"FinishCreation refused", &RefusedFinishCreation, result::kUnspecifiedError, kFailedTrace,
     kFinishRefused},
};

void CheckFailedCreation(Checks& checks, zel::IObjectFactory& factory, const FailedCreation& c) {
  // Each case gets its own scene, so what arrange withholds or refuses cannot affect the next.
  Scene* scene = new Scene;
  c.arrange(*scene);
  // Starts non-null, so the null check below passes only if CreateInstance cleared it.
  void* out = &out;
  const Text what = Text("CreateInstance with ").Add(c.what);
  checks.Code(what, static_cast<uint32_t>(c.result),
              static_cast<uint32_t>(factory.CreateInstance(
                  &scene->host.services, hdcorvid::iid::kMessageSubscription, &out)));
  // Add works on a copy, which keeps what as the plain prefix for the later labels.
  checks.Pointer(Text(what).Add(": plug-in").c_str(), nullptr, out);

  // TraceLines fills this array while the arguments are evaluated, before Lines reads it.
  Text lines[host::Tracer::kMaxLines];
  checks.Lines(Text(what).Add(": trace lines").c_str(), c.trace, lines,
               TraceLines(scene->host.tracer, lines, host::Tracer::kMaxLines));
  checks.Lines(Text(what).Add(": Corvid calls").c_str(), c.calls, scene->corvid.calls(),
               scene->corvid.callCount());
  // Reads the scene's state, so it has to come before the delete.
  CheckGivenBack(checks, what.c_str(), *scene);
  delete scene;
}

// Null host services: 0x80000046, with the reports of two checks (the creation's and the
// service lookup's), which the host's handler continues.
void CheckCreationWithoutHostServices(Checks& checks, zel::IObjectFactory& factory) {
  // Taken just before the call, so that reports raised earlier are not counted among the two.
  const reports::Mark before = reports::Now();
  void* out = &out;
  checks.Code("CreateInstance with null host services", result::kInvalidArgument,
              factory.CreateInstance(nullptr, hdcorvid::iid::kMessageSubscription, &out));
  checks.Pointer("CreateInstance with null host services: plug-in", nullptr, out);
  reports::CheckSince(checks, "CreateInstance with null host services", before, 2);
}

}  // namespace

// Needs the report handler installed, or the last step would end the process. All cases share one
// factory, which must stay usable after each failure.
void CheckFailedCreations(Checks& checks, zel::IObjectFactory& factory) {
  for (const FailedCreation& c : kFailedCreations) CheckFailedCreation(checks, factory, c);
  CheckCreationWithoutHostServices(checks, factory);
}
