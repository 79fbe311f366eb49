/*
 * Keeps one module-wide counter, changed and read by atomic operations, so objects on different
 * threads are counted without a lock.
 */
#include "module/object_count.h"

#include "zel/system/platform.h"

namespace hdcorvid {
namespace {

int32_t volatile moduleObjectCount = 0;

}  // namespace

void IncrementModuleObjectCount() noexcept {
  zel::platform::AtomicIncrement(&moduleObjectCount);
}

void DecrementModuleObjectCount() noexcept {
  zel::platform::AtomicDecrement(&moduleObjectCount);
}

int32_t ModuleObjectCount() noexcept {
  return __atomic_load_n(&moduleObjectCount, __ATOMIC_SEQ_CST);
}

}  // namespace hdcorvid
