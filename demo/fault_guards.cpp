/*
 * Contains a fault in a called function in one of two ways. On 32-bit Windows
 * CatchStructuredException links a record into the thread's handler chain, and OnException unwinds
 * to it and jumps back with the code. On systems other than Windows CrashNote stores a pointer to
 * a text for the current thread, and the signal handler OnCrash prints that text and ends the
 * process.
 */
#include "demo/fault_guards.h"

#include <stdio.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <string.h>
#include <unistd.h>
#endif

namespace demo {
namespace {

thread_local const std::string* threadNote = nullptr;

#if !defined(_WIN32)

constexpr char kCrashed[] = "Result: the run crashed.\n";

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    // write may take fewer bytes than asked: with 60 of 100 written, the loop goes on with the
    // remaining 40.
    const ssize_t written = write(STDOUT_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Holds the earlier action of each signal at the same index as in kCrashSignals.
struct sigaction previousActions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

// Async-signal-safe: the note was composed before the call it names began. Without a note the
// handler installed before (a sanitizer's, or the default) takes the signal again.
void OnCrash(int signal) {
  if (threadNote != nullptr) {
    WriteAll(threadNote->data(), threadNote->size());
    WriteAll(kCrashed, sizeof kCrashed - 1);
    _exit(1);
  }
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    if (kCrashSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  // The signal is blocked while its handler runs, so the raised one arrives after the return and
  // meets the restored action.
  raise(signal);
}

void InstallCrashHandlers() {
  // The static's initialiser runs once for the process, even when several threads create their
  // first note together.
  static const bool installed = [] {
    fflush(stdout);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = &OnCrash;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
      sigaction(kCrashSignals[i], &action, &previousActions[i]);
    }
    return true;
  }();
  (void)installed;
}

#endif

#if defined(_WIN32) && defined(__i386__)

// The system reads previous and handler, so these two must stay first and in this order; the other
// fields are this code's own.
struct CatchRecord {
  CatchRecord* previous;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
  DWORD code;
  bool caught;
  void* resumePoint[5];  // __builtin_setjmp's buffer
};

EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD* exception, void* record, CONTEXT*,
                                          void*) {
  auto* own = static_cast<CatchRecord*>(record);
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  own->code = exception->ExceptionCode;
  own->caught = true;
  // After the unwind this record is the head of the chain again. The jump then makes
  // __builtin_setjmp return 1.
  RtlUnwind(record, nullptr, exception, nullptr);
  __builtin_longjmp(own->resumePoint, 1);
}

#endif

}  // namespace

#if defined(_WIN32) && defined(__i386__)

std::optional<uint32_t> CatchStructuredException(const std::function<void()>& body) {
  CatchRecord record{nullptr, &OnException, 0, false, {}};
  asm volatile("movl %%fs:0, %0" : "=r"(record.previous));
  asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
  // The second return from setjmp, with 1, skips body; both ways out then unlink the record below.
  if (__builtin_setjmp(record.resumePoint) == 0) body();
  asm volatile("movl %0, %%fs:0" : : "r"(record.previous) : "memory");
  if (!record.caught) return std::nullopt;
  return static_cast<uint32_t>(record.code);
}

#endif

std::string StructuredExceptionText(uint32_t code) {
  struct Named {
    uint32_t code;
    const char* name;
  };
  static const Named named[] = {
      {0xC0000005u, "access violation"},
      {0xC0000094u, "integer division by zero"},
      {0xC00000FDu, "stack overflow"},
      {0xC000001Du, "illegal instruction"},
      {0x80000003u, "breakpoint"},
      {0xC0000096u, "privileged instruction"},
      {0xE06D7363u, "an MSVC C++ exception"},
      {0xC0000409u, "stack buffer overrun"},
      {0xC000008Eu, "floating-point division by zero"},
  };
  char text[64];
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  for (const Named& entry : named) {
    if (entry.code == code) return std::string(text) + " (" + entry.name + ")";
  }
  return text;
}

CrashNote::CrashNote(const std::string& note) : previous_(threadNote) {
#if !defined(_WIN32)
  InstallCrashHandlers();
#endif
  threadNote = &note;
}

CrashNote::~CrashNote() {
  // Putting the outer note back lets notes nest, provided they end in reverse order on their own
  // thread.
  threadNote = previous_;
}

}  // namespace demo
