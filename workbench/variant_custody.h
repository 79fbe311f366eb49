// Variant content the workbench can account for: what the module stores in a subscriber's
// Variant (a WideString, String or ByteArray, whose blocks are on the process heap, where
// nothing counts them) is moved into a block of the workbench's own, and the Variant names
// an allocator of the workbench's made for that one content. The subscriber destroys it by
// the usual rule (Free through the allocator, then Release), so each content is seen
// destroyed, destroyed twice or never; a block it freed is filled with a pattern and kept,
// so a write after its destruction is found (and harms nothing), and a guard after each block
// shows a write beyond its end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hdcorvid/variant.h"
#include "workbench/traced_view.h"

namespace workbench {

class CustodyAllocator;

class VariantCustody {
 public:
  explicit VariantCustody(TraceBook& book);
  VariantCustody(const VariantCustody&) = delete;
  VariantCustody& operator=(const VariantCustody&) = delete;
  ~VariantCustody();

  // After operation stored into value during home's call: a content-holding value is taken
  // over (the module's own blocks given back at once); any other is left as it is.
  void TakeOver(CallRecord& home, const std::string& operation, zel::Variant* value);
  // Findings for blocks written after they were freed or beyond their end; each once. A
  // content whose Variant was destroyed and whose blocks were all given back is checked at the
  // next calls only, a few, and again by Settle: a long run costs each delivery its own.
  void CheckFreedBlocks();
  // At the end of the run: findings for content never destroyed; every freed block goes.
  void Settle();

 private:
  TraceBook& book_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<CustodyAllocator>> contents_;
  std::vector<CustodyAllocator*> checked_;  // those of contents_ CheckFreedBlocks still checks
};

}  // namespace workbench
