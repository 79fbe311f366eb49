// The reader-writer lock in shared mode against the platforms' reader-writer locks: one
// uncontended enter and leave, and read sections per second on 1 to 8 threads side by side.
#include "benchmarks/bodies.h"
#include "benchmarks/tables.h"

namespace {

using namespace bench;

const bool registered[] = {
    AddLatency<ZelReadSection>("lock/uncontended/zel::ReadGuard"),
    AddLatency<StdSharedSection>("lock/uncontended/std::shared_mutex"),
#if defined(_WIN32)
    AddLatency<SrwSharedSection>("lock/uncontended/SRWLOCK"),
#endif
    AddComparison({"lock",
                   "The lock alone: one read section (enter and leave in shared mode around one "
                   "guarded read)",
                   "sections",
                   {1, 2, 4, 8},
                   {
                       {"hdcorvid", false, BodyMaker<ZelReadSection>()},
#if defined(_WIN32)
                       {"SRWLOCK", true, BodyMaker<SrwSharedSection>()},
#endif
                       {"std::shared_mutex", true, BodyMaker<StdSharedSection>()},
                   }}),
};

}  // namespace
