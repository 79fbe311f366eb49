#include "recorder/guarded_read.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace hdcorvid_recorder {

#if defined(_WIN32)
namespace {

// Every page of the range committed and readable. Asked first because wine's ReadProcessMemory
// on the calling process copies zeros from a reserved page instead of failing.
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

// The system copies through the process's own address space and reports an unreadable page
// as a failure, so no exception handler of the host is involved.
bool GuardedCopy(void* to, const void* from, size_t count) {
  if (count == 0) return true;
  if (from == nullptr) return false;
#if defined(_WIN32)
  if (!Readable(from, count)) return false;
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), from, to, count, &copied) != 0 && copied == count;
#else
  iovec local{to, count};
  iovec remote{const_cast<void*>(from), count};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
#endif
}

}  // namespace hdcorvid_recorder
