// Structured exceptions on 32-bit Windows, for tests built by g++ (which has no __try or
// __except): the thread's chain of EXCEPTION_REGISTRATION records and a host's handler.
#pragma once

#if defined(_WIN32) && defined(__i386__)

#include <stddef.h>
#include <stdint.h>

#include <functional>

namespace testsupport {

// The head of the calling thread's chain of records, fs:[0].
const void* ExceptionChainHead();
// The record that the given one links to.
const void* PreviousRecord(const void* record);
// Whether address lies inside the calling thread's stack.
bool OnThreadStack(const void* address);

enum class OnCaught { kUnwind, kResume };

// Runs body (which must not throw) inside a record of its own at fs:[0], as a host's
// top-level __except: on the first pass of an exception with code its handler returns
// ExceptionContinueExecution (kResume), or calls RtlUnwind to its record, which runs the
// unwind pass of every record below and unlinks them, then goes back to a __builtin_setjmp
// point here with __builtin_longjmp. Returns how often it caught code (0: body returned).
int CatchStructuredException(uint32_t code, OnCaught action, const std::function<void()>& body);

// GoogleTest's per-thread trace stack, the C++ runtime's first exception and wine's first
// structured exception take process-heap blocks for good: call once before counting them.
void TakeFirstUseHeapBlocks();

// Busy blocks of the process heap, from which the module's platform layer allocates (wine's
// msvcrt, and so malloc and new, allocates from a heap of its own).
size_t ProcessHeapBlocks();

}  // namespace testsupport

#endif
