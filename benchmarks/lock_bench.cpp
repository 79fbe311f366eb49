// The reader-writer lock in shared mode against the platform's reader-writer locks:
// one uncontended enter and leave, and read sections per second on 1 to 8 threads.
#include <shared_mutex>
#include <stdexcept>

#include "benchmarks/driver.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/system/sync/lock_traits.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// Every section reads one value guarded by the lock, as a delivery reads its routing table.

class ZelReadSection {
 public:
  ZelReadSection() {
    if (zel::Failed(lock_.CreateSemaphores())) throw std::runtime_error("CreateSemaphores failed");
  }
  ZelReadSection(const ZelReadSection&) = delete;
  ZelReadSection& operator=(const ZelReadSection&) = delete;
  ~ZelReadSection() { lock_.DestroyLock(); }

  void operator()() {
    zel::ReadGuard read(lock_);
    bench::KeepAlive(guarded_);
  }

 private:
  zel::ReaderWriterLock lock_;
  int guarded_ = 0;
};

class StdSharedSection {
 public:
  void operator()() {
    std::shared_lock<std::shared_mutex> read(mutex_);
    bench::KeepAlive(guarded_);
  }

 private:
  std::shared_mutex mutex_;
  int guarded_ = 0;
};

#if defined(_WIN32)
class SrwSharedSection {
 public:
  void operator()() {
    AcquireSRWLockShared(&lock_);
    bench::KeepAlive(guarded_);
    ReleaseSRWLockShared(&lock_);
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  int guarded_ = 0;
};
#endif

const std::vector<int> kReaderThreads = {1, 2, 4, 8};

const bool registered[] = {
    bench::AddLatency<ZelReadSection>("lock/uncontended/zel::ReadGuard"),
    bench::AddLatency<StdSharedSection>("lock/uncontended/std::shared_mutex"),
#if defined(_WIN32)
    bench::AddLatency<SrwSharedSection>("lock/uncontended/SRWLOCK"),
#endif
    bench::AddThroughput<ZelReadSection>("lock/read_throughput/zel::ReadGuard", kReaderThreads),
    bench::AddThroughput<StdSharedSection>("lock/read_throughput/std::shared_mutex",
                                           kReaderThreads),
#if defined(_WIN32)
    bench::AddThroughput<SrwSharedSection>("lock/read_throughput/SRWLOCK", kReaderThreads),
#endif
};

}  // namespace
