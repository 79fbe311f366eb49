// The critical section's spin count, swept: the lock alone, a whole delivery and the mixed
// workload with the lock's spin count set to each value, beside the baselines, on up to
// twice the thread counts of the other tables (more threads than this machine has cores).
// Run only when named: --tables=sweep_lock,sweep_delivery,sweep_mixed. Beside them, single
// cases of the platform's critical section alone at spin counts 0 and 4000.
#include <stdint.h>

#include <string>
#include <vector>

#include "benchmarks/bodies.h"
#include "benchmarks/tables.h"

namespace {

using namespace bench;

template <uint32_t kSpinCount>
void SetSpinCount(zel::ReaderWriterLock& lock) {
  lock.SetSpinCount(kSpinCount);
}

// The platform's critical section alone: one uncontended enter and leave at a spin count.
template <uint32_t kSpinCount>
class CriticalSectionPair {
 public:
  CriticalSectionPair() { section_.InitializeWithSpinCount(kSpinCount); }
  CriticalSectionPair(const CriticalSectionPair&) = delete;
  CriticalSectionPair& operator=(const CriticalSectionPair&) = delete;
  ~CriticalSectionPair() { section_.Delete(); }

  void operator()() {
    section_.Enter();
    KeepAlive(guarded_);
    section_.Leave();
  }

 private:
  zel::platform::CriticalSection section_;
  int guarded_ = 0;
};

const std::vector<int> kThreads = {1, 2, 4, 8, 16, 32};

template <class Make>
std::vector<Member> Sweep(Make make, std::vector<Member> baselines) {
  std::vector<Member> members = {
      {"spin 0", false, make(&SetSpinCount<0>)},
      {"spin 250", false, make(&SetSpinCount<250>)},
      {"spin 1000", false, make(&SetSpinCount<1000>)},
      {"spin 4000", false, make(&SetSpinCount<4000>)},
      {"spin 16000", false, make(&SetSpinCount<16000>)},
  };
  for (Member& baseline : baselines) members.push_back(std::move(baseline));
  return members;
}

std::vector<Member> LockSweep() {
  return Sweep([](LockTuning tuning) { return BodyMaker<ZelReadSection>(tuning); },
               {
#if defined(_WIN32)
                 {"SRWLOCK", true, BodyMaker<SrwSharedSection>()},
#endif
                     {"std::shared_mutex", true, BodyMaker<StdSharedSection>()},
               });
}

std::vector<Member> DeliverySweep(bool mixed) {
  return Sweep([mixed](LockTuning tuning) { return Maker<ModuleDelivery>(mixed, tuning); },
               {
#if defined(_WIN32)
                 {"SRWLOCK", true, Maker<BaselineDelivery<SrwLock>>(mixed)},
#endif
                     {"std::shared_mutex", true, Maker<BaselineDelivery<StdSharedMutex>>(mixed)},
               });
}

const bool registered[] = {
    AddLatency<CriticalSectionPair<0>>("critical_section/uncontended/spin:0"),
    AddLatency<CriticalSectionPair<4000>>("critical_section/uncontended/spin:4000"),
    AddComparison({"sweep_lock", "Spin counts: the lock alone (one read section)", "sections",
                   kThreads, LockSweep()}),
    AddComparison({"sweep_delivery", "Spin counts: one whole delivery", "deliveries", kThreads,
                   DeliverySweep(false)}),
    AddComparison({"sweep_mixed",
                   "Spin counts: the mixed workload (one Subscribe and Unsubscribe pair per 4096 "
                   "deliveries overall)",
                   "deliveries", kThreads, DeliverySweep(true)}),
};

}  // namespace
