/*
 * Wires one simulated host together and checks it at the end of a test. The constructor puts three
 * of the host's objects into the service directory, where lookups find them. Balanced then gathers
 * reference counts, recorded errors and outstanding resources into one list of problems, and an
 * empty list means success. The counters are read one after another, so the answer is meaningful
 * once calls from other threads have ended.
 */
#include "sim/host.h"

#include <vector>

namespace sim {
namespace {

template <class Object>
void CheckCounted(const char* name, const Object& object, std::vector<std::string>* problems) {
  // One reference is the object's own; a higher count means that a caller still holds one.
  if (object.References() != 1) {
    problems->push_back(std::string(name) + ": " + std::to_string(object.References()) +
                        " references");
  }
  for (const std::string& error : object.Errors()) {
    problems->push_back(std::string(name) + ": " + error);
  }
}

}  // namespace

Host::Host() {
  // The directory borrows these addresses, so registering them leaves the reference counts at 1,
  // as Balanced expects.
  services.SetService(zel::iid::kAllocator, &allocator);
  services.SetService(zel::iid::kTracer, &tracer);
  services.SetService(zel::iid::kCorvidRootProvider, &rootProvider);
}

bool Host::Balanced(std::string* why) const {
  std::vector<std::string> problems;
  CheckCounted("allocator", allocator, &problems);
  CheckCounted("tracer", tracer, &problems);
  CheckCounted("root provider", rootProvider, &problems);
  CheckCounted("host services", services, &problems);
  CheckCounted("io adapter", ioAdapter, &problems);
  if (allocator.OutstandingBlocks() != 0) {
    problems.push_back("allocator: " + std::to_string(allocator.OutstandingBlocks()) +
                       " blocks outstanding");
  }
  if (tracer.OutstandingBuffers() != 0) {
    problems.push_back("tracer: " + std::to_string(tracer.OutstandingBuffers()) +
                       " buffers outstanding");
  }
  if (ioAdapter.LiveIoObjects() != 0) {
    problems.push_back("io adapter: " + std::to_string(ioAdapter.LiveIoObjects()) +
                       " IO objects live");
  }
  for (const std::string& error : corvid.Errors()) problems.push_back("corvid: " + error);
  // Clearing first drops the text of an earlier check.
  if (why != nullptr) {
    why->clear();
    for (const std::string& problem : problems) *why += problem + "\n";
  }
  return problems.empty();
}

}  // namespace sim
