// POSIX stand-in for the platform layer, used by the Linux development build. It
// behaves as the Win32 calls do where the module can observe it, and adds the test
// controls of platform/testing.h.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>

#include "platform/test_controls_handover.h"
#include "platform/testing.h"
#include "zel/system/platform.h"

namespace zel {
namespace platform {
namespace {

// Win32 error numbers the stand-in reports.
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorTooManyPosts = 298;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

// One value per thread, written on failure paths only: a successful call leaves the old number in
// place, so read it only after a failure.
thread_local uint32_t lastError = 0;

// Raised by each successful HeapAllocate and lowered by each release of a non-null block.
std::atomic<int64_t> outstandingBlocks{0};
std::atomic<uint64_t> allocationCount{0};
// In this and the other countdowns, 0 means that no failure is armed and n makes the nth call from
// now fail.
std::atomic<uint64_t> heapFailureCountdown{0};

std::atomic<uint64_t> semaphoreCreationCountdown{0};
std::atomic<uint32_t> semaphoreCreationError{0};
std::atomic<uint64_t> semaphoreWaitCountdown{0};
std::atomic<int> semaphoreWaitOutcome{0};
std::atomic<uint32_t> semaphoreWaitError{0};
std::atomic<uint64_t> semaphoreOperations{0};
std::atomic<uint64_t> semaphoreReleases{0};

std::atomic<testing::ReportHook> reportHook{nullptr};
// 65001 is the UTF-8 code page; with any other value WideToAnsi writes one byte per UTF-16 unit.
std::atomic<uint32_t> ansiCodePage{65001};
std::atomic<uint64_t> ansiConversionFailureCountdown{0};

// Counts down an injected failure; true exactly when this call is the one to fail.
bool TakeInjectedFailure(std::atomic<uint64_t>& countdown) {
  uint64_t current = countdown.load();
  while (current != 0) {
    // A failed exchange reloads current, so the loop retries with the fresh value. Armed with 3,
    // the first two calls move the counter to 2 and 1 and return false, the third moves it to 0
    // and returns true, and later calls see 0 and return false.
    if (countdown.compare_exchange_weak(current, current - 1)) return current == 1;
  }
  return false;
}

constexpr uint32_t kSemaphoreMagic = 0x53454D41u;

// The object behind a SemaphoreHandle. The mutex guards count, which stays between 0 and maximum;
// waiters sleep on available while count is 0. The maximum is set before the handle is given out
// and does not change afterwards.
struct Semaphore {
  uint32_t magic = kSemaphoreMagic;
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t available = PTHREAD_COND_INITIALIZER;
  int32_t count = 0;
  int32_t maximum = 0;
};

// Sets the error number itself when it refuses a handle, so callers only have to return their own
// failure value.
Semaphore* AsSemaphore(SemaphoreHandle handle) {
  Semaphore* semaphore = static_cast<Semaphore*>(handle);
  if (semaphore == nullptr || semaphore->magic != kSemaphoreMagic) {
    lastError = kErrorInvalidHandle;
    return nullptr;
  }
  return semaphore;
}

// A critical section keeps its pthread mutex in its own raw bytes; the static assertions below
// check that size and alignment suffice.
pthread_mutex_t* AsMutex(unsigned char* storage) {
  return reinterpret_cast<pthread_mutex_t*>(storage);
}

}  // namespace

bool HasProcessHeap() {
  return true;
}

void* HeapAllocate(size_t size) {
  if (TakeInjectedFailure(heapFailureCountdown)) {
    lastError = kErrorNotEnoughMemory;
    return nullptr;
  }
  // malloc(0) may return null, which callers would take for exhausted memory; asking for one byte
  // avoids that.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    outstandingBlocks.fetch_add(1);
    allocationCount.fetch_add(1);
  }
  return block;
}

void HeapRelease(void* block) {
  // Leaves before the counter is touched, since a null block had no allocation to match.
  if (block == nullptr) return;
  outstandingBlocks.fetch_sub(1);
  std::free(block);
}

static_assert(sizeof(CriticalSection) >= sizeof(pthread_mutex_t), "critical section storage");
static_assert(alignof(CriticalSection) >= alignof(pthread_mutex_t), "critical section alignment");

void CriticalSection::Initialize() {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // The owning thread may lock again without blocking itself, and each Enter needs its own Leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);  // as a Win32 critical section
  pthread_mutex_init(AsMutex(storage_), &attributes);
  pthread_mutexattr_destroy(&attributes);
}
// The stand-in's recursive mutex never spins: the spin count is not used.
void CriticalSection::InitializeWithSpinCount(uint32_t) {
  Initialize();
}
void CriticalSection::SetSpinCount(uint32_t) {}
void CriticalSection::Enter() {
  pthread_mutex_lock(AsMutex(storage_));
}
void CriticalSection::Leave() {
  pthread_mutex_unlock(AsMutex(storage_));
}
void CriticalSection::Delete() {
  pthread_mutex_destroy(AsMutex(storage_));
}

SemaphoreHandle CreateCountingSemaphore(int32_t initialCount, int32_t maximumCount) {
  // Counted before the checks, so refused and injected calls are included, as in the release, wait
  // and close calls below.
  semaphoreOperations.fetch_add(1);
  if (TakeInjectedFailure(semaphoreCreationCountdown)) {
    lastError = semaphoreCreationError.load();
    return nullptr;
  }
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    lastError = kErrorInvalidParameter;
    return nullptr;
  }
  // The nothrow form reports exhausted memory as null, which becomes a null handle with an error
  // number instead of an exception.
  Semaphore* semaphore = new (std::nothrow) Semaphore;
  if (semaphore == nullptr) {
    lastError = kErrorNotEnoughMemory;
    return nullptr;
  }
  semaphore->count = initialCount;
  semaphore->maximum = maximumCount;
  return semaphore;
}

bool ReleaseSemaphore(SemaphoreHandle handle, int32_t count) {
  semaphoreOperations.fetch_add(1);
  Semaphore* semaphore = AsSemaphore(handle);
  if (semaphore == nullptr) return false;
  if (count <= 0) {
    lastError = kErrorInvalidParameter;
    return false;
  }
  pthread_mutex_lock(&semaphore->mutex);
  // The subtraction cannot overflow because the current count lies between 0 and maximum, whereas
  // adding first could. With maximum 5 and current count 3, releasing 2 fits, while releasing 3 is
  // refused whole and changes nothing.
  bool fits = count <= semaphore->maximum - semaphore->count;
  if (fits) semaphore->count += count;
  pthread_mutex_unlock(&semaphore->mutex);
  if (!fits) {
    lastError = kErrorTooManyPosts;
    return false;
  }
  // Counts successful calls, not units: a release of 3 adds 1.
  semaphoreReleases.fetch_add(1);
  // One release may add several units, so all waiters are woken; those that find the count at 0
  // again go back to sleep.
  pthread_cond_broadcast(&semaphore->available);
  return true;
}

WaitOutcome WaitWithoutLimit(SemaphoreHandle handle) {
  semaphoreOperations.fetch_add(1);
  // An injected outcome is returned before the handle is looked at, and no unit is taken.
  if (TakeInjectedFailure(semaphoreWaitCountdown)) {
    lastError = semaphoreWaitError.load();
    return static_cast<WaitOutcome>(semaphoreWaitOutcome.load());
  }
  Semaphore* semaphore = AsSemaphore(handle);
  if (semaphore == nullptr) return WaitOutcome::kFailed;
  // The wait gives up this mutex while asleep and holds it again on return. The count is tested in
  // a loop because a wake-up may be spurious or another waiter may have taken the unit first.
  pthread_mutex_lock(&semaphore->mutex);
  while (semaphore->count == 0) pthread_cond_wait(&semaphore->available, &semaphore->mutex);
  --semaphore->count;
  pthread_mutex_unlock(&semaphore->mutex);
  return WaitOutcome::kSignalled;
}

bool CloseSemaphore(SemaphoreHandle handle) {
  semaphoreOperations.fetch_add(1);
  Semaphore* semaphore = AsSemaphore(handle);
  if (semaphore == nullptr) return false;
  semaphore->magic = 0;
  // POSIX leaves destroying a condition variable with waiters undefined, so no thread may still be
  // waiting when the semaphore is closed.
  pthread_cond_destroy(&semaphore->available);
  pthread_mutex_destroy(&semaphore->mutex);
  delete semaphore;
  return true;
}

uint32_t LastError() {
  return lastError;
}

int32_t AtomicIncrement(int32_t volatile* value) {
  // Yields the value after the step, as the decrement below does; ReferenceCount depends on this
  // to see the count reach 0.
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
int32_t AtomicDecrement(int32_t volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
uint32_t AtomicExchange(uint32_t volatile* value, uint32_t newValue) {
  // Yields the value from before the store.
  return __atomic_exchange_n(value, newValue, __ATOMIC_SEQ_CST);
}

void RaiseRuntimeCheckReport() {
  // Read once into a local, so a hook cleared between the test and the call cannot cause a call
  // through null.
  testing::ReportHook hook = reportHook.load();
  if (hook != nullptr) hook();
}

namespace {

// Writes one code point as UTF-8 and returns the bytes used; out needs room for 4. For example
// 0xE9 becomes C3 A9 and 0x20AC becomes E2 82 AC. Surrogates are not checked here: WideToAnsi
// combines or replaces them first.
size_t AppendUtf8(uint32_t codePoint, char* out) {
  if (codePoint < 0x80) {
    out[0] = static_cast<char>(codePoint);
    return 1;
  }
  if (codePoint < 0x800) {
    out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 2;
  }
  if (codePoint < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
  out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
  return 4;
}

}  // namespace

// A targetSize of 0 writes nothing and returns the bytes needed; otherwise the bytes written are
// returned, with no terminator added. An empty source also returns 0 but leaves the error number
// alone, so 0 by itself does not prove a failure.
int WideToAnsi(const char16* source, int sourceLength, char* target, int targetSize) {
  if (source == nullptr || sourceLength < 0 || targetSize < 0) {
    lastError = kErrorInvalidParameter;
    return 0;
  }
  if (TakeInjectedFailure(ansiConversionFailureCountdown)) {
    lastError = kErrorNoUnicodeTranslation;
    return 0;
  }
  const bool utf8 = ansiCodePage.load() == 65001;
  size_t written = 0;
  for (int i = 0; i < sourceLength; ++i) {
    uint32_t unit = static_cast<uint16_t>(source[i]);
    char encoded[4];
    size_t length = 1;
    if (!utf8) {
      encoded[0] = unit <= 0xFF ? static_cast<char>(unit) : '?';
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < sourceLength &&
               static_cast<uint16_t>(source[i + 1]) >= 0xDC00 &&
               static_cast<uint16_t>(source[i + 1]) <= 0xDFFF) {
      // Advancing i here consumes the low half as well. The pair D83D DE00 gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600.
      uint32_t low = static_cast<uint16_t>(source[++i]);
      length = AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), encoded);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character, three bytes long.
      length = AppendUtf8(0xFFFD, encoded);
    } else {
      length = AppendUtf8(unit, encoded);
    }
    if (targetSize != 0) {
      // Tested for a whole character at a time, so no sequence is cut in the middle; characters
      // stored earlier remain in target after this failure.
      if (written + length > static_cast<size_t>(targetSize)) {
        lastError = kErrorInsufficientBuffer;
        return 0;
      }
      std::memcpy(target + written, encoded, length);
    }
    written += length;
  }
  return static_cast<int>(written);
}

// Decodes one character in the current C locale, starting from a fresh state on each call. The
// result is that of mbrtowc: (size_t)-1 for an invalid sequence, (size_t)-2 for an incomplete one,
// both leaving codePoint untouched, and 0 for the null character.
size_t DecodeMultibyte(const char* bytes, size_t available, uint32_t* codePoint) {
  std::mbstate_t state{};
  wchar_t character = 0;
  size_t used = std::mbrtowc(&character, bytes, available, &state);
  if (used != static_cast<size_t>(-1) && used != static_cast<size_t>(-2)) {
    *codePoint = static_cast<uint32_t>(character);
  }
  return used;
}

int EncodeMultibyte(uint32_t codePoint, char* buffer, size_t* length) {
  *length = 0;
  // wcrtomb may write up to MB_CUR_MAX bytes, so it works in scratch; the caller's buffer is
  // touched only once the result is known to be at most 8 bytes.
  char scratch[MB_LEN_MAX];
  std::mbstate_t state{};
  size_t produced = std::wcrtomb(scratch, static_cast<wchar_t>(codePoint), &state);
  if (produced == static_cast<size_t>(-1)) return EILSEQ;
  if (produced > 8) return ERANGE;
  std::memcpy(buffer, scratch, produced);
  *length = produced;
  return 0;
}

void DisableThreadNotifications(void*) {}

namespace testing {

int64_t OutstandingHeapBlocks() {
  return outstandingBlocks.load();
}
uint64_t HeapAllocationCount() {
  return allocationCount.load();
}
void FailHeapAllocation(uint64_t nth) {
  heapFailureCountdown.store(nth);
}

void FailSemaphoreCreation(uint64_t nth, uint32_t error) {
  semaphoreCreationError.store(error);
  // Armed last: from here on another thread may take the failure, and it must find the error
  // number already stored.
  semaphoreCreationCountdown.store(nth);
}
void FailSemaphoreWait(uint64_t nth, int outcome, uint32_t error) {
  semaphoreWaitOutcome.store(outcome);
  semaphoreWaitError.store(error);
  // Stored after outcome and error, for the same reason as in FailSemaphoreCreation.
  semaphoreWaitCountdown.store(nth);
}
uint64_t SemaphoreOperationCount() {
  return semaphoreOperations.load();
}
uint64_t SemaphoreReleaseCount() {
  return semaphoreReleases.load();
}

// Returns -1 for a refused handle, a value no real count takes. The count is a snapshot that other
// threads may change as soon as the mutex is released, and the call is not added to
// semaphoreOperations.
int32_t SemaphoreCount(void* handle) {
  Semaphore* semaphore = AsSemaphore(handle);
  if (semaphore == nullptr) return -1;
  pthread_mutex_lock(&semaphore->mutex);
  int32_t count = semaphore->count;
  pthread_mutex_unlock(&semaphore->mutex);
  return count;
}

void SetRuntimeCheckReportHook(ReportHook hook) {
  // A null hook turns reporting off.
  reportHook.store(hook);
}
void FailAnsiConversion(uint64_t nth) {
  ansiConversionFailureCountdown.store(nth);
}
void SetAnsiCodePage(uint32_t codePage) {
  ansiCodePage.store(codePage);
}

}  // namespace testing
}  // namespace platform
}  // namespace zel

namespace {

// Hands the controls to a loading program that asked for them (tests, the sweep, the
// workbench); the module's exports stay its two entry points.
__attribute__((constructor)) void HandOverTestControls() {
  namespace testing = zel::platform::testing;
  static const HdcorvidTestControls controls = {
      &testing::OutstandingHeapBlocks, &testing::HeapAllocationCount, &testing::FailHeapAllocation,
      &testing::SetRuntimeCheckReportHook};
  auto accept = reinterpret_cast<HdcorvidAcceptTestControlsProc>(
      dlsym(RTLD_DEFAULT, kAcceptTestControlsName));
  if (accept != nullptr) accept(&controls);
}

}  // namespace
