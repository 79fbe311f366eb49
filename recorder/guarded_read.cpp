#include "recorder/guarded_read.h"

#if defined(_WIN32)
#include <string.h>
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace hdcorvid_recorder {

#if defined(_WIN32)
namespace {

// Every page of the range committed and readable. Asked instead of ReadProcessMemory, which
// under wine costs a round trip to the wineserver per call (hundreds of microseconds per
// delivery) and copies zeros from a reserved page instead of failing. The message is the
// host's for the whole delivery, so a page found readable stays so while it is copied unless
// the host frees it during its own delivery.
bool Readable(const void* from, size_t count) {
  const char* next = static_cast<const char*>(from);
  const char* end = next + count;
  if (end < next) return false;
  while (next < end) {
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(next, &region, sizeof region) == 0 || region.State != MEM_COMMIT) return false;
    const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    if ((region.Protect & readable) == 0 || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) {
      return false;
    }
    next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace
#endif

// Windows: an unreadable page is found before any byte is read; Linux: the kernel copies and
// reports an unreadable page as a failure. No exception is raised, no handler of the host runs.
bool GuardedCopy(void* to, const void* from, size_t count) {
  if (count == 0) return true;
  if (from == nullptr) return false;
#if defined(_WIN32)
  if (!Readable(from, count)) return false;
  memcpy(to, from, count);
  return true;
#else
  iovec local{to, count};
  iovec remote{const_cast<void*>(from), count};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
#endif
}

}  // namespace hdcorvid_recorder
