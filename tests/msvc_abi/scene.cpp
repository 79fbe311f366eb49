/*
 * Renders recorded trace lines as text and checks that a scene ended with nothing owed.
 * CheckGivenBack reads counters that the host's services and the Corvid kept while the plug-in
 * ran, and turns them into checks labelled with the scene's name. It has to run after the
 * plug-in's last Release and before the Scene is deleted, since the Scene owns those counters.
 */
#include "scene.h"

// Returns the number of lines written, which stops at capacity: five trace lines with room for
// three give 3.
uint32_t TraceLines(const host::Tracer& tracer, Text* lines, uint32_t capacity) {
  uint32_t count = 0;
  for (; count < tracer.lineCount() && count < capacity; ++count) {
    const host::TraceLine& line = tracer.line(count);
    lines[count] = Text().Decimal(line.level).Add(": ").Add(line.text);
  }
  return count;
}

namespace {

// The expected 1 is the host's own reference, so a count of 2 means one was kept.
template <class Service>
void CheckReferences(Checks& checks, const char* scene, const char* name, const Service& service) {
  checks.Number(Text(scene).Add(": ").Add(name).Add(" references left"), 1,
                static_cast<int32_t>(service.references()));
  checks.Number(Text(scene).Add(": ").Add(name).Add(" released below 0"), 0,
                static_cast<int32_t>(service.overReleases()));
}

}  // namespace

void CheckGivenBack(Checks& checks, const char* scene, const Scene& world) {
  const host::Host& host = world.host;
  CheckReferences(checks, scene, "allocator", host.allocator);
  CheckReferences(checks, scene, "tracer", host.tracer);
  CheckReferences(checks, scene, "root provider", host.rootProvider);
  CheckReferences(checks, scene, "IO adapter", host.ioAdapter);
  CheckReferences(checks, scene, "host services", host.services);
  checks.Number(Text(scene).Add(": allocator blocks outstanding"), 0, host.allocator.outstanding());
  checks.Number(Text(scene).Add(": frees of blocks not from the allocator"), 0,
                host.allocator.badFrees());
  checks.Number(Text(scene).Add(": Reallocate calls"), 0, host.allocator.reallocations());
  checks.Number(Text(scene).Add(": trace buffers not committed"), 0, host.tracer.outstanding());
  checks.Number(Text(scene).Add(": tracer misuses"), 0, host.tracer.protocolErrors());
  checks.Number(Text(scene).Add(": GetService misuses"), 0, host.services.protocolErrors());
  checks.Number(Text(scene).Add(": zel IO objects alive"), 0,
                static_cast<int32_t>(host.ioAdapter.liveObjects()));
  const mini::Corvid& corvid = world.corvid;
  // The first error is read only when the count shows there is one; later errors don't appear in
  // the check.
  checks.That(Text(scene).Add(": Corvid errors"), corvid.errorCount() == 0,
              corvid.errorCount() == 0 ? "" : corvid.errors()[0].c_str());
  // Catches a made object disposed of 0 or 2 times as well as a host object disposed of once.
  const mini::Object* wrong = corvid.FirstWrongDisposal();
  Text disposal;
  if (wrong != nullptr) {
    disposal.Add(wrong->name).Add(" disposed of ").Decimal(static_cast<int32_t>(wrong->disposals));
    disposal.Add(" times");
  }
  checks.That(Text(scene).Add(": every object the module made disposed of once, no host object"),
              wrong == nullptr, disposal.c_str());
}
