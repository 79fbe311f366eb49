// Runtime checks: a failed check is reported once per check site and process,
// never thrown; the operation goes on after the check.
#pragma once

#include <stdint.h>

namespace zel {

// One per check site; zero-initialised, so constant-initialised as a function-local static.
struct CheckSite {
  uint32_t volatile reported;
  CheckSite* nextReported;
};

// Exchanges the site's flag with 1; raises the report only when it was 0.
void FailCheck(CheckSite& site) noexcept;

namespace testing {
// Clears the flags of every site that has reported, so each can report again. Tests only;
// no check may fail concurrently.
void ResetCheckSites() noexcept;
}  // namespace testing

}  // namespace zel

#define ZEL_CHECK(condition)                 \
  do {                                       \
    if (!(condition)) {                      \
      static ::zel::CheckSite zelCheckSite_; \
      ::zel::FailCheck(zelCheckSite_);       \
    }                                        \
  } while (false)
