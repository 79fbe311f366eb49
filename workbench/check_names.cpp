#include "workbench/check_names.h"

#include <utility>

namespace workbench {

const char* CheckName(Check check) {
  static const std::pair<Check, const char*> names[] = {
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
      {Check::kPluginInDelivery, "plug-in called from ProcessMessage"},
      {Check::kStackOverflow, "stack overflow"},
      {Check::kUnreadablePath, "path no structure holds"},
      {Check::kUnresolvedName, "property name never resolved"},
      {Check::kResultVaries, "result varies"},
      {Check::kFailureReturned, "failure returned (warning)"},
      {Check::kSlow, "slow (warning)"},
      {Check::kInitialReferences, "references at creation (warning)"},
      {Check::kLeafKinds, "one path, several kinds of value (warning)"},
  };
  for (const auto& [named, name] : names) {
    if (named == check) return name;
  }
  return "?";
}

}  // namespace workbench
