// Test controls of the POSIX stand-in: heap block counts, injected failures and the
// runtime-check report hook. Not present in the Windows build.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zel {
namespace platform {
namespace testing {

// Blocks handed out by HeapAllocate and not yet released.
int64_t OutstandingHeapBlocks();
// Successful HeapAllocate calls since the process started.
uint64_t HeapAllocationCount();
// The n-th HeapAllocate from now (1 = the next) returns null; 0 turns it off.
void FailHeapAllocation(uint64_t nth);

// The n-th CreateCountingSemaphore from now fails with lastError; 0 turns it off.
void FailSemaphoreCreation(uint64_t nth, uint32_t lastError);
// The n-th wait from now returns outcome (with lastError); 0 turns it off.
void FailSemaphoreWait(uint64_t nth, int outcome, uint32_t lastError);
// Every semaphore operation so far (create, release, wait, close).
uint64_t SemaphoreOperationCount();
// Successful ReleaseSemaphore calls so far.
uint64_t SemaphoreReleaseCount();
// The current count of a semaphore made by CreateCountingSemaphore.
int32_t SemaphoreCount(void* semaphore);

// Called on every runtime-check report; null restores the default (count only).
typedef void (*ReportHook)();
void SetRuntimeCheckReportHook(ReportHook hook);

// The n-th WideToAnsi from now returns 0 with ERROR_NO_UNICODE_TRANSLATION; 0 turns it off.
void FailAnsiConversion(uint64_t nth);

// ANSI code page the stand-in converts to: 65001 (UTF-8, the default) or 1252
// (Latin-1, '?' for the rest).
void SetAnsiCodePage(uint32_t codePage);

}  // namespace testing
}  // namespace platform
}  // namespace zel
