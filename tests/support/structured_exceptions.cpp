#include "tests/support/structured_exceptions.h"

#if defined(_WIN32) && defined(__i386__)

#include <gtest/gtest.h>
#include <windows.h>

namespace testsupport {
namespace {

struct CatchRecord {
  CatchRecord* previous;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
  DWORD firstCode;
  DWORD lastCode;
  OnCaught action;
  int caught;
  void* resumePoint[5];  // __builtin_setjmp's buffer
};

EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD* exception, void* record, CONTEXT*,
                                          void*) {
  auto* own = static_cast<CatchRecord*>(record);
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
      exception->ExceptionCode < own->firstCode || exception->ExceptionCode > own->lastCode) {
    return ExceptionContinueSearch;
  }
  ++own->caught;
  if (own->action == OnCaught::kResume) return ExceptionContinueExecution;
  RtlUnwind(record, nullptr, exception, nullptr);
  __builtin_longjmp(own->resumePoint, 1);
}

}  // namespace

const void* ExceptionChainHead() {
  const void* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head));
  return head;
}

const void* PreviousRecord(const void* record) {
  return static_cast<const EXCEPTION_REGISTRATION_RECORD*>(record)->Next;
}

bool OnThreadStack(const void* address) {
  const char* base;
  const char* limit;
  asm volatile("movl %%fs:4, %0" : "=r"(base));
  asm volatile("movl %%fs:8, %0" : "=r"(limit));
  // The stack grows down: fs:4 is its exclusive upper end, fs:8 its lowest address.
  return static_cast<const char*>(address) >= limit && static_cast<const char*>(address) < base;
}

int CatchStructuredExceptions(uint32_t firstCode, uint32_t lastCode, OnCaught action,
                              const std::function<void()>& body) {
  CatchRecord record{nullptr, &OnException, firstCode, lastCode, action, 0, {}};
  asm volatile("movl %%fs:0, %0" : "=r"(record.previous));
  asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
  if (__builtin_setjmp(record.resumePoint) == 0) body();
  asm volatile("movl %0, %%fs:0" : : "r"(record.previous) : "memory");
  return *static_cast<volatile int*>(&record.caught);
}

void RaiseStructuredException(uint32_t code, bool continuable) {
  RaiseException(code, continuable ? 0 : EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void TakeFirstUseHeapBlocks() {
  SCOPED_TRACE("before the heap is counted");
  try {
    throw 0;
  } catch (int) {
  }
  CatchStructuredException(0xE0AB00FFu, OnCaught::kUnwind, [] {
    RaiseException(0xE0AB00FFu, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  });
}

size_t ProcessHeapBlocks() {
  HANDLE heap = GetProcessHeap();
  size_t blocks = 0;
  PROCESS_HEAP_ENTRY entry{};
  // The lock keeps other threads from changing the heap between two steps of the walk.
  HeapLock(heap);
  while (HeapWalk(heap, &entry)) {
    if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++blocks;
  }
  HeapUnlock(heap);
  return blocks;
}

}  // namespace testsupport

#endif
