#include "zel/system/structured_unwind.h"

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace zel {
namespace seh {

static_assert(sizeof(RegistrationRecord) == sizeof(EXCEPTION_REGISTRATION_RECORD) &&
                  offsetof(RegistrationRecord, previous) ==
                      offsetof(EXCEPTION_REGISTRATION_RECORD, Next) &&
                  offsetof(RegistrationRecord, handler) ==
                      offsetof(EXCEPTION_REGISTRATION_RECORD, Handler),
              "the system's record layout");
static_assert(kContinueSearch == ExceptionContinueSearch, "the system's disposition");

RegistrationRecord* OnStackOrNull(RegistrationRecord* record) noexcept {
  uintptr_t base;
  uintptr_t limit;
  asm volatile("movl %%fs:4, %0" : "=r"(base));
  asm volatile("movl %%fs:8, %0" : "=r"(limit));
  const uintptr_t at = reinterpret_cast<uintptr_t>(record);
  const bool inside = at >= limit && at <= base - sizeof(RegistrationRecord);
  return inside && at % alignof(RegistrationRecord) == 0 ? record : nullptr;
}

bool Unwinding(const void* exception) noexcept {
  const DWORD flags = static_cast<const EXCEPTION_RECORD*>(exception)->ExceptionFlags;
  return (flags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0;
}

}  // namespace seh

int __cdecl UnwindRecord::OnException(void* exception, void* record, void*, void*) noexcept {
  static_assert(offsetof(UnwindRecord, record_) == 0, "the record's address is the object's");
  if (!seh::Unwinding(exception)) return seh::kContinueSearch;
  auto* self = reinterpret_cast<UnwindRecord*>(record);
  // Taken out first: an unwind that reaches this record again runs nothing twice.
  Action action = self->action_;
  self->action_ = nullptr;
  if (action != nullptr) action(*self);
  return seh::kContinueSearch;
}

}  // namespace zel

#endif
