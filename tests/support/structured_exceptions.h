// Structured exceptions for tests built by g++ (which has no __try or __except): a host's
// handler around a call, and foreign code raising. On 32-bit Windows they are the system's:
// the thread's chain of EXCEPTION_REGISTRATION records at fs:[0], RaiseException and
// RtlUnwind. Elsewhere they stand in for it over the module's thread-local chain of the same
// records (zel/system/structured_unwind.h): a raise runs the first pass over the chain, then
// unwinds it as RtlUnwind does (a collided unwind included) and jumps to the catching
// handler, so that only the records' handlers run and every destructor in between is skipped.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace testsupport {

enum class OnCaught { kUnwind, kResume };

// Runs body (which must not throw) inside a record of its own at the chain's head, as a
// host's top-level __except for the codes firstCode to lastCode: on the first pass of such an
// exception its handler returns ExceptionContinueExecution (kResume), or unwinds to its
// record, which runs the unwind pass of every record below and unlinks them, then goes back
// to a setjmp point here. Returns how often it caught one (0: body returned). Also catches an
// exception raised while the unwind of an earlier one runs.
int CatchStructuredExceptions(uint32_t firstCode, uint32_t lastCode, OnCaught action,
                              const std::function<void()>& body);
inline int CatchStructuredException(uint32_t code, OnCaught action,
                                    const std::function<void()>& body) {
  return CatchStructuredExceptions(code, code, action, body);
}

// Raises code in foreign code's place; returns only when a handler resumed a continuable one.
void RaiseStructuredException(uint32_t code, bool continuable = false);

#if defined(_WIN32) && defined(__i386__)

// The head of the calling thread's chain of records, fs:[0].
const void* ExceptionChainHead();
// The record that the given one links to.
const void* PreviousRecord(const void* record);
// Whether address lies inside the calling thread's stack.
bool OnThreadStack(const void* address);

// GoogleTest's per-thread trace stack, the C++ runtime's first exception and wine's first
// structured exception take process-heap blocks for good: call once before counting them.
void TakeFirstUseHeapBlocks();

// Busy blocks of the process heap, from which the module's platform layer allocates (wine's
// msvcrt, and so malloc and new, allocates from a heap of its own).
size_t ProcessHeapBlocks();

#endif

}  // namespace testsupport
