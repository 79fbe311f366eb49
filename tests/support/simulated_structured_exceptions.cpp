// The stand-in for structured exceptions where the system has none (see
// structured_exceptions.h): the first pass and the unwind pass over the module's chain.
#include "tests/support/structured_exceptions.h"

#if !(defined(_WIN32) && defined(__i386__))

#include <setjmp.h>

#include <cstdio>
#include <cstdlib>

#include "zel/system/structured_unwind.h"

namespace testsupport {
namespace {

namespace seh = zel::seh;
using seh::RegistrationRecord;

constexpr uint32_t kNoncontinuable = 0x1;

struct CatchRecord {
  RegistrationRecord record;  // first: its address is the object's
  uint32_t firstCode;
  uint32_t lastCode;
  OnCaught action;
  int caught;
  jmp_buf resumePoint;
};

// Linked around each handler the unwind calls, as the system does: an unwind that reaches it
// has collided with this one and goes on after the record whose handler is running.
struct NestedUnwindRecord {
  RegistrationRecord record;  // first
  RegistrationRecord* unwinding;
};

int OnNestedUnwind(void* exception, void* record, void*, void* dispatcher) {
  if (!seh::Unwinding(exception)) return seh::kContinueSearch;
  *static_cast<RegistrationRecord**>(dispatcher) =
      reinterpret_cast<NestedUnwindRecord*>(record)->unwinding;
  return seh::kCollidedUnwind;
}

// As RtlUnwind: calls the unwind handler of every record above target, unlinking each after.
void UnwindTo(RegistrationRecord* target, seh::ExceptionHead exception) {
  exception.flags |= seh::kUnwinding;
  RegistrationRecord* record = seh::ChainHead();
  while (record != nullptr && record != target) {
    NestedUnwindRecord nested{{nullptr, &OnNestedUnwind}, record};
    seh::Link(nested.record);
    RegistrationRecord* collided = nullptr;
    const int disposition = record->handler(&exception, record, nullptr, &collided);
    seh::Unlink(nested.record);
    if (disposition == seh::kCollidedUnwind && collided != nullptr) record = collided;
    seh::SetChainHead(record->previous);
    record = record->previous;
  }
}

int OnCatchRecord(void* exception, void* record, void*, void*) {
  auto* head = static_cast<seh::ExceptionHead*>(exception);
  auto* own = reinterpret_cast<CatchRecord*>(record);
  if (seh::Unwinding(exception) || head->code < own->firstCode || head->code > own->lastCode) {
    return seh::kContinueSearch;
  }
  ++own->caught;
  if (own->action == OnCaught::kResume) return seh::kContinueExecution;
  UnwindTo(&own->record, *head);
  longjmp(own->resumePoint, 1);
}

}  // namespace

int CatchStructuredExceptions(uint32_t firstCode, uint32_t lastCode, OnCaught action,
                              const std::function<void()>& body) {
  CatchRecord catcher{{nullptr, &OnCatchRecord}, firstCode, lastCode, action, 0, {}};
  seh::Link(catcher.record);
  if (setjmp(catcher.resumePoint) == 0) body();
  seh::SetChainHead(catcher.record.previous);
  return *static_cast<volatile int*>(&catcher.caught);
}

void RaiseStructuredException(uint32_t code, bool continuable) {
  seh::ExceptionHead exception{code, continuable ? 0 : kNoncontinuable};
  for (RegistrationRecord* record = seh::ChainHead(); record != nullptr;
       record = record->previous) {
    if (record->handler(&exception, record, nullptr, nullptr) == seh::kContinueExecution) {
      if (continuable) return;
      break;
    }
  }
  std::fprintf(stderr, "structured exception 0x%08X not handled\n", static_cast<unsigned>(code));
  std::abort();
}

}  // namespace testsupport

#endif
