/*
 * Keeps the wording of the checks in one table that both functions read, so a lookup and the full
 * list cannot disagree. CheckName searches it for one check; CheckNames copies out the second
 * column from top to bottom. The returned pointers are to string literals and stay valid for the
 * whole run, with nothing to free.
 */
#include "workbench/check_names.h"

#include <utility>

namespace workbench {

namespace {

// The order of the rows is the order CheckNames returns, so moving a row moves its place in that
// list. A new check needs a row here to get a name.
const std::pair<Check, const char*> kNames[] = {
    {Check::kCreation, "creation"},
    {Check::kReferences, "reference count"},
    {Check::kHostBlocks, "host-allocator blocks"},
    {Check::kRuntimeChecks, "runtime-check reports"},
    {Check::kStructuredException, "structured exception"},
    {Check::kCppException, "C++ exception"},
    {Check::kResultType, "processing result type"},
    {Check::kLateView, "view used after its delivery"},
    {Check::kLateItem, "item used after its last Release"},
    {Check::kKeptItem, "item never released"},
    {Check::kKeptIo, "IO object never released"},
    {Check::kVariantContent, "Variant content"},
    {Check::kKeptKey, "key used after its delivery"},
    {Check::kNeverDestroyed, "not destroyed at its last Release"},
    {Check::kObjectRules, "QueryInterface rules"},
    {Check::kServiceReferences, "host services"},
    {Check::kSubscriptionLeft, "subscription left"},
    {Check::kOverReleased, "lent object released too often"},
    {Check::kPluginInDelivery, "plug-in called from ProcessMessage"},
    {Check::kStackOverflow, "stack overflow"},
    {Check::kX87Control, "x87 control word"},
    {Check::kMxcsr, "MXCSR"},
    {Check::kThreadPriority, "thread priority"},
    {Check::kExceptionFilter, "unhandled-exception filter"},
    {Check::kCurrentDirectory, "current directory"},
    {Check::kErrorMode, "error mode"},
    {Check::kComApartment, "COM initialisation"},
    {Check::kLocale, "locale"},
    {Check::kFailureReturned, "failure returned (warning)"},
    {Check::kSlow, "slow (warning)"},
    {Check::kInitialReferences, "references at creation (warning)"},
};

}  // namespace

const char* CheckName(Check check) {
  // A linear search: the first row with the check wins, so a second row for the same check would
  // change CheckNames but not this answer.
  for (const auto& [named, name] : kNames) {
    if (named == check) return name;
  }
  // Reached when the check has no row; callers get a printable text, not null.
  return "?";
}

std::vector<const char*> CheckNames() {
  std::vector<const char*> names;
  for (const auto& named : kNames) names.push_back(named.second);
  return names;
}

}  // namespace workbench
