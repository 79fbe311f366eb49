// What the module takes from the operating system. The Windows build calls Win32;
// the Linux build uses a POSIX stand-in with the same observable behaviour.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "zel/abi.h"

namespace zel {
namespace platform {

// Process heap (flags 0). HeapAllocate returns null when out of memory.
bool HasProcessHeap();
void* HeapAllocate(size_t size);
void HeapRelease(void* block);

// A critical section in place: Initialize before use, Delete after the last use. The
// storage is the native object's size, so that what follows it can share its cache line.
class CriticalSection {
 public:
  void Initialize();
  // A thread that finds it held tries spinCount more times before it sleeps (Windows;
  // the POSIX stand-in never spins).
  void InitializeWithSpinCount(uint32_t spinCount);
  void SetSpinCount(uint32_t spinCount);
  void Enter();
  void Leave();
  void Delete();

 private:
#if defined(_WIN32)
  // CRITICAL_SECTION: four pointer-sized fields and two 32-bit counts (24 bytes on 32 bits).
  static constexpr size_t kStorageSize = 4 * sizeof(void*) + 8;
#else
  // glibc's pthread_mutex_t on x86: 40 bytes on 64 bits, 24 on 32 bits.
  static constexpr size_t kStorageSize = sizeof(void*) == 8 ? 40 : 24;
#endif
  alignas(sizeof(void*)) unsigned char storage_[kStorageSize];
};

// Counting semaphores. Null handle on failure; LastError tells why.
typedef void* SemaphoreHandle;
SemaphoreHandle CreateCountingSemaphore(int32_t initialCount, int32_t maximumCount);
bool ReleaseSemaphore(SemaphoreHandle semaphore, int32_t count);
enum class WaitOutcome { kSignalled, kAbandoned, kFailed, kOther };
// Waits without time limit, not alertable.
WaitOutcome WaitWithoutLimit(SemaphoreHandle semaphore);
bool CloseSemaphore(SemaphoreHandle semaphore);

uint32_t LastError();

// Interlocked (atomic, full barrier) operations; each returns the new value (Exchange: the old
// one).
int32_t AtomicIncrement(int32_t volatile* value);
int32_t AtomicDecrement(int32_t volatile* value);
uint32_t AtomicExchange(uint32_t volatile* value, uint32_t newValue);

// Raises the continuable runtime-check report (code 0x42849FD0 on Windows).
void RaiseRuntimeCheckReport();
constexpr uint32_t kRuntimeCheckExceptionCode = 0x42849FD0u;

// UTF-16 to the ANSI code page; unmappable characters become the default character.
// Returns the bytes written, 0 when the output does not fit or the input is invalid.
int WideToAnsi(const char16* source, int sourceLength, char* target, int targetSize);

// Locale conversion of one character with a fresh state. Returns the bytes used,
// 0 for a NUL character, (size_t)-1 for an invalid and (size_t)-2 for an incomplete sequence.
size_t DecodeMultibyte(const char* bytes, size_t available, uint32_t* codePoint);
// Encodes one code point into buffer (8 bytes). Returns 0 or an errno value; *length the bytes.
int EncodeMultibyte(uint32_t codePoint, char* buffer, size_t* length);

// Turns off per-thread attach and detach notifications for a loaded module.
void DisableThreadNotifications(void* module);

}  // namespace platform
}  // namespace zel
