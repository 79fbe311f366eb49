/*
 * Holds one pointer in an atomic, null until first set, so loads may overlap a store on another
 * thread.
 */
#include "bridge/corvid_root.h"

#include <atomic>

namespace hdcorvid {
namespace {

std::atomic<corvid::CorvidObject*> corvidRoot{nullptr};

}  // namespace

void SetCorvidRootPointer(corvid::CorvidObject* root) noexcept {
  corvidRoot.store(root);
}

corvid::CorvidObject* CorvidRootPointer() noexcept {
  return corvidRoot.load();
}

}  // namespace hdcorvid
