// Win32 implementation of the platform layer.
#include <windows.h>

#include <wchar.h>

#include <cerrno>
#include <cstring>

#include "zel/system/platform.h"

namespace zel {
namespace platform {

// The CriticalSection methods below reinterpret storage_ as a CRITICAL_SECTION, so the sizes must
// match exactly; the alignment may be stricter, but not weaker.
static_assert(sizeof(CriticalSection) == sizeof(CRITICAL_SECTION), "critical section storage");
static_assert(alignof(CriticalSection) >= alignof(CRITICAL_SECTION), "critical section alignment");
static_assert(sizeof(char16) == sizeof(WCHAR), "UTF-16 code units");

bool HasProcessHeap() {
  return GetProcessHeap() != nullptr;
}

// Flags of 0 leave the block uninitialised and make a failed allocation return null instead of
// raising an exception.
void* HeapAllocate(size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size);
}

// The block must come from HeapAllocate: both calls have to name the same heap.
void HeapRelease(void* block) {
  HeapFree(GetProcessHeap(), 0, block);
}

void CriticalSection::Initialize() {
  InitializeCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::InitializeWithSpinCount(uint32_t spinCount) {
  // Cannot fail on Windows XP and later (it returns nonzero).
  InitializeCriticalSectionAndSpinCount(reinterpret_cast<CRITICAL_SECTION*>(storage_), spinCount);
}
void CriticalSection::SetSpinCount(uint32_t spinCount) {
  SetCriticalSectionSpinCount(reinterpret_cast<CRITICAL_SECTION*>(storage_), spinCount);
}
void CriticalSection::Enter() {
  EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Leave() {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}
void CriticalSection::Delete() {
  DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
}

SemaphoreHandle CreateCountingSemaphore(int32_t initialCount, int32_t maximumCount) {
  return CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr);
}

// Adds count to the semaphore; if that would pass its maximum, the count stays as it was and the
// result is false. The leading :: is needed, since the plain name finds this wrapper first.
bool ReleaseSemaphore(SemaphoreHandle semaphore, int32_t count) {
  return ::ReleaseSemaphore(semaphore, count, nullptr) != FALSE;
}

// FALSE makes the wait non-alertable, so a queued APC cannot end it early, and INFINITE rules out
// a timeout. kFailed is the outcome for which LastError holds a reason.
WaitOutcome WaitWithoutLimit(SemaphoreHandle semaphore) {
  switch (WaitForSingleObjectEx(semaphore, INFINITE, FALSE)) {
    case WAIT_OBJECT_0:
      return WaitOutcome::kSignalled;
    case WAIT_ABANDONED:
      return WaitOutcome::kAbandoned;
    case WAIT_FAILED:
      return WaitOutcome::kFailed;
    default:
      return WaitOutcome::kOther;
  }
}

bool CloseSemaphore(SemaphoreHandle semaphore) {
  return CloseHandle(semaphore) != FALSE;
}

// Read it straight after the failed call: a later Win32 call on the same thread may overwrite the
// value.
uint32_t LastError() {
  return GetLastError();
}

int32_t AtomicIncrement(int32_t volatile* value) {
  return ::InterlockedIncrement(reinterpret_cast<LONG volatile*>(value));
}
int32_t AtomicDecrement(int32_t volatile* value) {
  return ::InterlockedDecrement(reinterpret_cast<LONG volatile*>(value));
}
uint32_t AtomicExchange(uint32_t volatile* value, uint32_t newValue) {
  return static_cast<uint32_t>(
      ::InterlockedExchange(reinterpret_cast<LONG volatile*>(value), static_cast<LONG>(newValue)));
}

void RaiseRuntimeCheckReport() {
  RaiseException(kRuntimeCheckExceptionCode, 0, 0, nullptr);
}

int WideToAnsi(const char16* source, int sourceLength, char* target, int targetSize) {
  return WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<const WCHAR*>(source), sourceLength,
                             target, targetSize, nullptr, nullptr);
}

size_t DecodeMultibyte(const char* bytes, size_t available, uint32_t* codePoint) {
  mbstate_t state;
  std::memset(&state, 0, sizeof state);
  wchar_t unit = 0;
  size_t used = mbrtowc(&unit, bytes, available, &state);
  // Invalid bytes give (size_t)-1 and an incomplete character (size_t)-2; both leave *codePoint
  // untouched. A zero character is a success that returns 0.
  if (used != static_cast<size_t>(-1) && used != static_cast<size_t>(-2)) *codePoint = unit;
  return used;
}

// buffer must hold at least 8 bytes, the size passed to wcrtomb_s below. On failure *length is 0
// and the return value is the error code.
int EncodeMultibyte(uint32_t codePoint, char* buffer, size_t* length) {
  *length = 0;
  // wcrtomb_s takes one 16-bit unit; a code point beyond it has no form it could encode.
  if (codePoint > 0xFFFF) return EILSEQ;
  mbstate_t state;
  std::memset(&state, 0, sizeof state);
  const int error = wcrtomb_s(length, buffer, 8, static_cast<wchar_t>(codePoint), &state);
  if (error != 0) *length = 0;  // msvcrt leaves (size_t)-1 there
  return error;
}

void DisableThreadNotifications(void* module) {
  // Fails for modules with static TLS (every mingw DLL has a .tls directory); harmless.
  DisableThreadLibraryCalls(static_cast<HMODULE>(module));
}

}  // namespace platform
}  // namespace zel
