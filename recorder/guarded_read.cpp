#include "recorder/guarded_read.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace hdcorvid_recorder {

// The system copies through the process's own address space and reports an unreadable page
// as a failure, so no exception handler of the host is involved.
bool GuardedCopy(void* to, const void* from, size_t count) {
  if (count == 0) return true;
  if (from == nullptr) return false;
#if defined(_WIN32)
  SIZE_T copied = 0;
  return ReadProcessMemory(GetCurrentProcess(), from, to, count, &copied) != 0 && copied == count;
#else
  iovec local{to, count};
  iovec remote{const_cast<void*>(from), count};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(count);
#endif
}

}  // namespace hdcorvid_recorder
