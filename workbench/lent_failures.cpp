#include "workbench/lent_failures.h"

#include <stdio.h>

#include <atomic>

#include "workbench/lent_services.h"

namespace workbench {
namespace {

std::atomic<int64_t> target{-1};
std::atomic<int64_t> made{0};
std::atomic<bool> failed{false};

}  // namespace

void ArmLentFailures(int64_t call) {
  target = call;
  made = 0;
  failed = false;
}

bool FailLentCall(const std::string& what) {
  const int64_t wanted = target.load();
  if (wanted < 0) return false;
  const int64_t number = ++made;
  if (wanted == 0) {
    printf("Failable call %lld: %s, %s\n", static_cast<long long>(number), what.c_str(),
           CallOrigin().c_str());
    return false;
  }
  if (number != wanted) return false;
  failed = true;
  printf("Sweep: failing call %lld: %s, %s\n", static_cast<long long>(number), what.c_str(),
         CallOrigin().c_str());
  return true;
}

bool LentCallFailed() {
  return failed.load();
}

}  // namespace workbench
