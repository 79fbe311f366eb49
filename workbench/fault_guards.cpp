/*
 * Reports a fault that would otherwise end the run unexplained. On Linux a CrashNote leaves a
 * ready-made text in a thread-local pointer; the signal handler prints it, adds what the fault
 * address tells and ends the process. On 32-bit Windows CatchStructuredException links a record
 * into the thread's handler chain, and its handler notes the details, unwinds and jumps back so
 * that the run can go on. Faults outside these guards go to the top-level handler once it is
 * installed, which names the phase last set with SetRunPhase.
 */
#include "workbench/fault_guards.h"

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>

#include "workbench/child_marker.h"
#include "workbench/crash_handlers.h"
#include "workbench/key_pages.h"
#include "workbench/msvc_exception.h"
#include "workbench/stack_frames.h"

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#endif

namespace workbench {
namespace {

// Per thread, because a fault's signal is handled on the thread that faulted: the handler finds
// the note of its own call, not that of a delivery running beside it.
thread_local const std::string* threadNote = nullptr;
// Set by a crash handler that reports and ends the process: nothing else reports after it.
std::atomic<bool> crashReported{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
std::atomic<const char*> runPhase{"starting"};
bool topLevel = false;  // InstallTopLevelFaultHandler was called

#if !defined(_WIN32)

constexpr char kCrashed[] = "Result: the run crashed.\n";

// Uses write because stdio may not be called from a signal handler. A single write may take only
// part of the text, so the loop goes on from there and gives up on an error.
void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Holds the action replaced for the signal at the same index of kCrashSignals; OnCrash puts it
// back from here.
struct sigaction previousActions[sizeof kCrashSignals / sizeof kCrashSignals[0]];

void WriteText(const char* text) {
  WriteAll(text, strlen(text));
}

// This thread's stack, for telling a stack overflow from another fault.
thread_local const char* stackLow = nullptr;
thread_local const char* stackHigh = nullptr;

// Called before the guarded call begins, since asking for the stack's bounds is not
// async-signal-safe. When the bounds can't be read, stackLow stays null and ExplainFault leaves
// out the stack overflow test.
void NoteThreadStack() {
  if (stackLow != nullptr) return;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
    stackLow = static_cast<const char*>(low);
    stackHigh = stackLow + size;
  }
  pthread_attr_destroy(&attributes);
}

// A stack of its own for the handler, so that it runs after a stack overflow too.
void GiveThreadAnAlternateStack() {
  thread_local bool given = false;
  if (given) return;
  given = true;
  stack_t current{};
  // A sanitizer gives each thread one of its own, and frees it as its own.
  if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
  constexpr size_t kSize = 64 * 1024;
  thread_local std::unique_ptr<char[]> stack(new char[kSize]);
  stack_t alternate{};
  alternate.ss_sp = stack.get();
  alternate.ss_size = kSize;
  // An alternate stack belongs to one thread, not to the process, so every guarded thread has to
  // register its own; SA_ONSTACK in InstallCrashHandlers makes the handler use it.
  sigaltstack(&alternate, nullptr);
}

// What the fault was, when the address tells.
void ExplainFault(int signal, const void* address) {
  if (signal != SIGSEGV && signal != SIGBUS) return;
  const char* at = static_cast<const char*>(address);
  // An overflow faults close to the low end of the stack, so 64 KiB on either side counts as one.
  // With stackLow at 0x7f0000100000, addresses from 0x7f00000f0000 up to but not including
  // 0x7f0000110000 match.
  if (stackLow != nullptr && at >= stackLow - 65536 && at < stackLow + 65536) {
    WriteText("  the fault: a stack overflow (too deep a recursion, or too large locals)\n");
    return;
  }
  if (const char* delivery = KeyPages::RetiredAt(address)) {
    WriteText("  the fault: a read of the key of ");
    WriteText(delivery);
    WriteText(" after that delivery ended (the key is lent for the call only: copy it)\n");
  }
}

// Under a supervisor the result is the supervisor's to print.
[[noreturn]] void EndCrashed() {
  if (ChildPage() != nullptr) {
    NoteReportedByChild();
  } else {
    WriteAll(kCrashed, sizeof kCrashed - 1);
  }
  // Not exit: atexit handlers and static destructors would run on the state the crash left, inside
  // a signal handler.
  _exit(1);
}

// Async-signal-safe: the note was composed before the call it names began. Without a note, and
// once the top-level handler is installed, a PROBLEM line says what the run was doing; then the
// handler installed before (a sanitizer's, or the default) takes the signal again.
void OnCrash(int signal, siginfo_t* info, void*) {
  // A note means that the fault came during a guarded call, so it is reported as that call's and
  // the process ends here. The steps below are for threads without one.
  if (threadNote != nullptr) {
    crashReported.store(true);
    WriteAll(threadNote->data(), threadNote->size());
    ExplainFault(signal, info != nullptr ? info->si_addr : nullptr);
    EndCrashed();
  }
  if (topLevel) {
    crashReported.store(true);
    WriteText("PROBLEM: the process crashed outside any subscriber's call (signal ");
    char number[12];
    int length = 0;
    // The digits come out lowest first and are written from the end: 10 is stored as '0', '1' and
    // printed as "10". The formatting functions of stdio are not async-signal-safe.
    for (int value = signal; value > 0 && length < 10; value /= 10)
      number[length++] = '0' + value % 10;
    while (length > 0) WriteAll(&number[--length], 1);
    WriteText(") while ");
    WriteText(runPhase.load());
    WriteText(": a fault of a subscriber's that surfaced later, or on a thread of its own\n");
    ExplainFault(signal, info != nullptr ? info->si_addr : nullptr);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    EndCrashed();
#else
    // A sanitizer build doesn't end here but goes on to the handler installed before, so that the
    // sanitizer can still print its own report.
    if (ChildPage() != nullptr) NoteReportedByChild();
    WriteAll(kCrashed, sizeof kCrashed - 1);
#endif
  }
  for (size_t i = 0; i < sizeof kCrashSignals / sizeof kCrashSignals[0]; ++i) {
    if (kCrashSignals[i] == signal) sigaction(signal, &previousActions[i], nullptr);
  }
  // The signal is blocked while its handler runs, so this one stays pending until OnCrash returns
  // and then meets the action restored above.
  raise(signal);
}

void InstallCrashHandlers() {
  // The static makes this happen once, even with several threads arriving together. A second
  // installation would save OnCrash as its own previous action, and handing the signal on would
  // come back here.
  static const bool installed = [] {
    fflush(stdout);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = &OnCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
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

// Windows reads the first two fields as its own registration record, the next record and then the
// handler, so they must stay first and in this order. The rest is ours, reached by casting the
// record pointer back in OnException.
struct CatchRecord {
  CatchRecord* previous;
  EXCEPTION_DISPOSITION(__cdecl* handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
  DWORD code;
  bool caught;
  CaughtDetails* details;  // null: only the code is wanted
  void* resumePoint[5];    // __builtin_setjmp's buffer
};

// What a helper thread walks for a thread that has too little stack left to walk its own.
struct WalkRequest {
  HANDLE thread;
  CONTEXT context;
  std::string frames;
};

DWORD WINAPI WalkForOther(void* parameter) {
  auto* request = static_cast<WalkRequest*>(parameter);
  request->frames = DescribeFrames(request->thread, &request->context);
  return 0;
}

// After a stack overflow the handler runs on the little the guard page left: the frames are
// walked on a thread of their own while this one waits, its frames untouched.
std::string FramesWalkedByHelper(const CONTEXT& context) {
  // The request holds a whole CONTEXT, so it is put on the heap and not on the scarce stack.
  // Allocation must not throw here, inside an exception handler.
  const std::unique_ptr<WalkRequest> request(new (std::nothrow) WalkRequest{nullptr, context, {}});
  // GetCurrentThread gives a pseudo handle that means whichever thread uses it; the helper would
  // walk itself with it. The duplicate is a real handle to this thread.
  if (!request || !DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                   &request->thread, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return "";
  }
  // If no helper can be started, frames stays empty and the exception is still caught, only
  // without its stack.
  if (HANDLE helper = CreateThread(nullptr, 0, &WalkForOther, request.get(), 0, nullptr)) {
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
  }
  CloseHandle(request->thread);
  return std::move(request->frames);
}

// Read while the faulting frames and the thrown object are still where they were.
void NoteDetails(const EXCEPTION_RECORD& exception, CONTEXT* context, CaughtDetails& details) {
  const auto start = std::chrono::steady_clock::now();
  // For an access violation, parameter 0 tells the kind of access and parameter 1 the address;
  // other exceptions leave the address null.
  details.faultAddress =
      exception.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception.NumberParameters >= 2
          ? reinterpret_cast<const void*>(exception.ExceptionInformation[1])
          : nullptr;
  static_assert(sizeof(ULONG_PTR) == sizeof(uintptr_t), "one word per parameter");
  details.cppException =
      MsvcExceptionWords(exception.ExceptionCode, exception.NumberParameters,
                         reinterpret_cast<const uintptr_t*>(exception.ExceptionInformation));
  if (context == nullptr) {
  } else if (exception.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
    details.frames = FramesWalkedByHelper(*context);
  } else {
    details.frames = DescribeFrames(GetCurrentThread(), context);
  }
  details.nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
}

EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD* exception, void* record,
                                          CONTEXT* context, void*) {
  auto* own = static_cast<CatchRecord*>(record);
  // The handler is called again when a catcher further out unwinds past this record. Nothing may
  // be caught on that pass, so the values of the first one stay as they are.
  if ((exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    return ExceptionContinueSearch;
  }
  own->code = exception->ExceptionCode;
  own->caught = true;
  // Must come before RtlUnwind, which runs the cleanup of the inner frames and may destroy the
  // thrown object.
  if (own->details != nullptr) NoteDetails(*exception, context, *own->details);
  RtlUnwind(record, nullptr, exception, nullptr);
  // Control resumes at the __builtin_setjmp in CatchStructuredException, this time with 1, so body
  // isn't called again.
  __builtin_longjmp(own->resumePoint, 1);
}

#endif

}  // namespace

#if defined(_WIN32) && defined(__i386__)

std::optional<uint32_t> CatchStructuredException(const std::function<void()>& body,
                                                 CaughtDetails* details) {
  CatchRecord record{nullptr, &OnException, 0, false, details, {}};
  asm volatile("movl %%fs:0, %0" : "=r"(record.previous));
  // From here to the restore below, record is the head of the chain. It lives in this stack frame,
  // so the function must not be left before the old head is back.
  asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
  if (__builtin_setjmp(record.resumePoint) == 0) body();
  asm volatile("movl %0, %%fs:0" : : "r"(record.previous) : "memory");
  // A flag of its own tells a caught exception from a normal return, whatever the code's value.
  if (!record.caught) return std::nullopt;
  return static_cast<uint32_t>(record.code);
}

bool RestoreStackGuard() {
  return _resetstkoflw() != 0;
}

#endif

#if defined(_WIN32)

namespace {

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  // Set before the slow work below, so that a hang noticed meanwhile is put down to this crash.
  crashReported.store(true);
  const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
  const void* address =
      exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2
          ? reinterpret_cast<const void*>(exception->ExceptionInformation[1])
          : nullptr;
  const std::string cpp =
      MsvcExceptionWords(exception->ExceptionCode, exception->NumberParameters,
                         reinterpret_cast<const uintptr_t*>(exception->ExceptionInformation));
  fflush(stdout);
  printf(
      "PROBLEM: the structured exception %s%s was not handled, outside any subscriber's call, "
      "while %s: a fault of a subscriber's that surfaced later, or on a thread of its own\n",
      StructuredExceptionText(exception->ExceptionCode).c_str(),
      cpp.empty() ? "" : (", " + cpp).c_str(), runPhase.load());
  if (const char* delivery = KeyPages::RetiredAt(address)) {
    printf(
        "  the fault: a read of the key of %s after that delivery ended (the key is lent for "
        "the call only: copy it)\n",
        delivery);
  }
  fputs(DescribeFrames(GetCurrentThread(), pointers->ContextRecord).c_str(), stdout);
  if (ChildPage() != nullptr) {
    fputs(WriteMinidump(pointers).c_str(), stdout);
    NoteReportedByChild();
  } else {
    puts("Result: the run crashed.");
  }
  // ExitProcess doesn't flush stdio's buffers; without this the report could be lost.
  fflush(stdout);
  ExitProcess(1);
}

}  // namespace

#endif

void InstallTopLevelFaultHandler() {
  topLevel = true;
#if defined(_WIN32)
  SetUnhandledExceptionFilter(&OnUnhandledException);
#else
  InstallCrashHandlers();
#endif
}

bool CrashReported() {
  return crashReported.load();
}

// The handlers read the pointer itself, so a phase change costs one atomic store. In a supervised
// child the text also goes to the shared page, where the supervisor can find it.
void SetRunPhase(const char* phase) {
  runPhase.store(phase);
  if (MarkerPage* page = ChildPage()) WriteField(page->phase, phase);
}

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
  // Eight digits with leading zeros: 0x6ba gives "0x000006ba", which is returned alone as the
  // table has no name for it.
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  for (const Named& entry : named) {
    if (entry.code == code) return std::string(text) + " (" + entry.name + ")";
  }
  return text;
}

// The handler, the alternate stack and the stack bounds are made ready before the note is set.
// Keeping the previous note lets guards nest, provided they end on the same thread in reverse
// order.
CrashNote::CrashNote(const std::string& note) : previous_(threadNote) {
#if !defined(_WIN32)
  InstallCrashHandlers();
  GiveThreadAnAlternateStack();
  NoteThreadStack();
#endif
  threadNote = &note;
}

CrashNote::~CrashNote() {
  threadNote = previous_;
}

}  // namespace workbench
