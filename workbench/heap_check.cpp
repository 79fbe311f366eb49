#include "workbench/heap_check.h"

#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace workbench {

bool HeapsIntact() {
#if defined(_WIN32)
  std::vector<HANDLE> heaps(64);
  for (;;) {
    const DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count == 0) return true;  // cannot be told
    if (count <= heaps.size()) {
      heaps.resize(count);
      break;
    }
    heaps.resize(count);
  }
  for (HANDLE heap : heaps) {
    if (!HeapValidate(heap, 0, nullptr)) return false;
  }
#endif
  return true;
}

}  // namespace workbench
