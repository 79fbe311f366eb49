/*
 * Records process and thread state before a subscriber's call, then compares it afterwards, puts
 * differences back and describes them. StateGuard brackets one call on one thread: its constructor
 * fills a Snapshot, and Compare takes the readings again and hands both sets to the Compare
 * functions, which append a StateChange per difference. The two platform branches supply the same
 * types and functions, so the classes after them are written once. The counters running and began,
 * shared by the guards under processMutex, decide whether the process-wide part is compared.
 * ProcessStateWatch uses that part without consulting the counters.
 */
#include "workbench/process_state.h"

#include <locale.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>

#if defined(_WIN32)
#include <objbase.h>
#include <windows.h>
#else
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace workbench {
namespace {

// digits is a minimum width, padded with zeros: 0x37f with 4 digits gives "0x037f", and a larger
// value simply takes more. The longest result, eight digits with the prefix and the terminator,
// needs 11 of the 16 characters.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  snprintf(text, sizeof text, "0x%0*x", digits, static_cast<unsigned>(value));
  return text;
}

// "0x..." on every C runtime (msvcrt's %p has no prefix).
std::string PointerText(const void* pointer) {
  char text[32];
  snprintf(text, sizeof text, "0x%lx",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The control bits of the x87 control word (exception masks, precision, rounding) and of
// MXCSR (exception masks, rounding, flush-to-zero, denormals-are-zero); the rest are flags
// that every floating-point operation may set.
constexpr uint16_t kX87ControlBits = 0x1F3F;
// Leaves out the low six bits, the sticky exception flags: 0x1fa1 and 0x1f80 both mask to 0x1f80,
// so a call that merely raised flags counts as no change.
constexpr uint32_t kMxcsrControlBits = 0xFFC0;

#if defined(__i386__) || defined(__x86_64__)
constexpr bool kHasX87 = true;
// The volatile matters: the statement has no inputs, so without it the compiler could merge the
// reading before a call with the one after it.
uint16_t ReadX87() {
  uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void WriteX87(uint16_t word) {
  __asm__ volatile("fldcw %0" : : "m"(word));
}
uint32_t ReadMxcsr() {
  uint32_t word = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(word));
  return word;
}
void WriteMxcsr(uint32_t word) {
  __asm__ volatile("ldmxcsr %0" : : "m"(word));
}
#else
// Without these registers the readers give 0 and the writers do nothing, which lets ThreadState
// keep one layout; CompareFloatingPoint returns early on this constant.
constexpr bool kHasX87 = false;
uint16_t ReadX87() {
  return 0;
}
void WriteX87(uint16_t) {}
uint32_t ReadMxcsr() {
  return 0;
}
void WriteMxcsr(uint32_t) {}
#endif

#if defined(_WIN32)

enum class Com { kNone, kMultithreaded, kApartment, kUnknown };

const char* ComWords(Com com) {
  switch (com) {
    case Com::kNone:
      return "not initialised";
    case Com::kMultithreaded:
      return "initialised for the multithreaded apartment";
    case Com::kApartment:
      return "initialised for a single-threaded apartment";
    default:
      return "in a state CoInitializeEx did not tell";
  }
}

// How COM stands on the calling thread, asked by an initialisation undone at once.
Com ProbeCom() {
  // S_OK means this call was the first initialisation, S_FALSE that the thread was already in the
  // same apartment kind, and RPC_E_CHANGED_MODE that it is in the other kind. The first two each
  // add a reference that CoUninitialize must balance; the third adds none, so undoing it would end
  // an initialisation that belongs to someone else.
  const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (result == S_OK || result == S_FALSE) CoUninitialize();
  if (result == S_OK) return Com::kNone;
  if (result == S_FALSE) return Com::kMultithreaded;
  if (result == RPC_E_CHANGED_MODE) return Com::kApartment;
  return Com::kUnknown;
}

std::string Utf8(const std::wstring& text) {
  // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before it is
  // asked.
  if (text.empty()) return "";
  // The first call only measures. As the length is passed explicitly, the size counts no
  // terminator and the string gets exactly the converted bytes; a failed conversion gives an empty
  // string.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::wstring CurrentDirectory() {
  // With no buffer the call returns the size including the terminator; with a large enough one it
  // returns the length without it. For a path of 4 characters that is 5, then 4, and the resize
  // drops the terminator. A length not below the size means the path did not fit, perhaps because
  // the directory changed in between, and the result is then empty.
  std::wstring path(GetCurrentDirectoryW(0, nullptr), L'\0');
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
  path.resize(length < path.size() ? length : 0);
  return path;
}

LPTOP_LEVEL_EXCEPTION_FILTER CurrentFilter() {
  // The filter is read by swapping: setting null returns the one in place, and the second call
  // must follow at once, since until then the process runs without it.
  LPTOP_LEVEL_EXCEPTION_FILTER filter = SetUnhandledExceptionFilter(nullptr);
  SetUnhandledExceptionFilter(filter);
  return filter;
}

struct ThreadState {
  uint16_t x87;
  uint32_t mxcsr;
  int priority;
  DWORD errorMode;
  LCID locale;
  Com com;
};

ThreadState TakeThreadState() {
  // Braced initialisers are evaluated from left to right, so the floating-point words are read
  // before the system calls and the COM probe run. The order must also match the fields of
  // ThreadState.
  return {
      ReadX87(),         ReadMxcsr(), GetThreadPriority(GetCurrentThread()), GetThreadErrorMode(),
      GetThreadLocale(), ProbeCom()};
}

struct ProcessState {
  std::wstring directory;
  LPTOP_LEVEL_EXCEPTION_FILTER filter;
  UINT errorMode;
  std::string crtLocale;
};

ProcessState TakeProcessState() {
  // A null locale asks without setting. The text returned belongs to the runtime and a later
  // setlocale may overwrite it, hence the copy into a std::string.
  const char* locale = setlocale(LC_ALL, nullptr);
  return {CurrentDirectory(), CurrentFilter(), GetErrorMode(), locale != nullptr ? locale : ""};
}

// The restoring call is the last initialiser of each StateChange, so its success becomes the
// restored field. The words come from the two saved states and are not affected by it.
void CompareThreadSpecific(const ThreadState& before, const ThreadState& after,
                           std::vector<StateChange>& changes) {
  if (before.priority != after.priority) {
    changes.push_back({Check::kThreadPriority,
                       "the delivering thread's priority from " + std::to_string(before.priority) +
                           " to " + std::to_string(after.priority),
                       SetThreadPriority(GetCurrentThread(), before.priority) != 0});
  }
  if (before.errorMode != after.errorMode) {
    changes.push_back({Check::kErrorMode,
                       "the thread's error mode (SetThreadErrorMode) from " +
                           Hex(before.errorMode, 4) + " to " + Hex(after.errorMode, 4),
                       SetThreadErrorMode(before.errorMode, nullptr) != 0});
  }
  if (before.locale != after.locale) {
    changes.push_back({Check::kLocale,
                       "the thread's locale (SetThreadLocale) from " + Hex(before.locale, 4) +
                           " to " + Hex(after.locale, 4),
                       SetThreadLocale(before.locale) != 0});
  }
  if (before.com != after.com) {
    // COM alone is reported without an attempt to restore it. If the thread ends up uninitialised,
    // a surplus CoUninitialize is named as the cause; any other end state is put down to an
    // unbalanced CoInitializeEx.
    changes.push_back(
        {Check::kComApartment,
         std::string("COM on the delivering thread from ") + ComWords(before.com) + " to " +
             ComWords(after.com) +
             (after.com == Com::kNone ? " (a CoUninitialize without its CoInitializeEx)"
                                      : " (a CoInitializeEx without its CoUninitialize before "
                                        "ProcessMessage returned)"),
         false});
  }
}

void CompareProcess(const ProcessState& before, const ProcessState& after,
                    std::vector<StateChange>& changes) {
  if (before.directory != after.directory) {
    changes.push_back({Check::kCurrentDirectory,
                       "the current directory from " + Quoted(Utf8(before.directory)) + " to " +
                           Quoted(Utf8(after.directory)),
                       SetCurrentDirectoryW(before.directory.c_str()) != 0});
  }
  if (before.filter != after.filter) {
    // This setter and SetErrorMode return the previous value, not a success code, so restored is
    // simply true for both.
    SetUnhandledExceptionFilter(before.filter);
    changes.push_back({Check::kExceptionFilter,
                       "the unhandled-exception filter (SetUnhandledExceptionFilter) from " +
                           PointerText(reinterpret_cast<void*>(before.filter)) + " to " +
                           PointerText(reinterpret_cast<void*>(after.filter)),
                       true});
  }
  if (before.errorMode != after.errorMode) {
    SetErrorMode(before.errorMode);
    changes.push_back({Check::kErrorMode,
                       "the process's error mode (SetErrorMode) from " + Hex(before.errorMode, 4) +
                           " to " + Hex(after.errorMode, 4),
                       true});
  }
  if (before.crtLocale != after.crtLocale) {
    changes.push_back({Check::kLocale,
                       "the C runtime's locale (setlocale) from " + Quoted(before.crtLocale) +
                           " to " + Quoted(after.crtLocale),
                       setlocale(LC_ALL, before.crtLocale.c_str()) != nullptr});
  }
}

#else

// The position in this array ties a signal to its entry in ProcessState::handlers; taking,
// comparing and restoring all rely on the same index.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];

int ThreadNice() {
  // getpriority may return -1 as a genuine nice value, so only errno tells a failure apart, and it
  // must be cleared first. On Linux a thread id given with PRIO_PROCESS selects that single
  // thread. A failed query counts as 0.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  return errno == 0 ? nice : 0;
}

struct ThreadState {
  uint16_t x87;
  uint32_t mxcsr;
  int priority;
  locale_t locale;
};

ThreadState TakeThreadState() {
  // uselocale with a zero argument returns the thread's current locale and changes nothing.
  return {ReadX87(), ReadMxcsr(), ThreadNice(), uselocale(static_cast<locale_t>(0))};
}

struct ProcessState {
  std::string directory;
  struct sigaction handlers[kSignalCount];
  std::string crtLocale;
};

// SA_SIGINFO tells which of the two handler members is in use; they may share storage, so the
// other one must not be read.
void* HandlerOf(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 ? reinterpret_cast<void*>(action.sa_sigaction)
                                             : reinterpret_cast<void*>(action.sa_handler);
}

std::string HandlerText(const struct sigaction& action) {
  void* handler = HandlerOf(action);
  // SIG_DFL and SIG_IGN are marker values and not functions, so they are put in words before an
  // address is printed.
  if (handler == reinterpret_cast<void*>(SIG_DFL)) return "the default";
  if (handler == reinterpret_cast<void*>(SIG_IGN)) return "ignored";
  return PointerText(handler);
}

ProcessState TakeProcessState() {
  ProcessState state;
  char path[4096];
  state.directory = getcwd(path, sizeof path) != nullptr ? path : "";
  // A null new action makes sigaction report the current handler without replacing it.
  for (size_t i = 0; i < kSignalCount; ++i)
    sigaction(kCrashSignals[i], nullptr, &state.handlers[i]);
  const char* locale = setlocale(LC_ALL, nullptr);
  state.crtLocale = locale != nullptr ? locale : "";
  return state;
}

void CompareThreadSpecific(const ThreadState& before, const ThreadState& after,
                           std::vector<StateChange>& changes) {
  if (before.priority != after.priority) {
    // This can fail: going back from nice 5 to nice 0 raises the priority, which an unprivileged
    // thread may not be allowed to do. The result is kept for the report.
    const bool restored =
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), before.priority) == 0;
    changes.push_back({Check::kThreadPriority,
                       "the delivering thread's priority (its nice value) from " +
                           std::to_string(before.priority) + " to " +
                           std::to_string(after.priority),
                       restored});
  }
  if (before.locale != after.locale) {
    uselocale(before.locale);
    // A locale_t is an opaque handle with no printable name, so the words give no values before
    // and after.
    changes.push_back({Check::kLocale, "the thread's locale (uselocale)", true});
  }
}

void CompareProcess(const ProcessState& before, const ProcessState& after,
                    std::vector<StateChange>& changes) {
  if (before.directory != after.directory) {
    changes.push_back({Check::kCurrentDirectory,
                       "the current directory from " + Quoted(before.directory) + " to " +
                           Quoted(after.directory),
                       chdir(before.directory.c_str()) == 0});
  }
  for (size_t i = 0; i < kSignalCount; ++i) {
    // The handler function decides whether there is a change; when it differs, the whole saved
    // action goes back, its mask and flags included.
    if (HandlerOf(before.handlers[i]) == HandlerOf(after.handlers[i])) continue;
    sigaction(kCrashSignals[i], &before.handlers[i], nullptr);
    changes.push_back({Check::kExceptionFilter,
                       "the handler of signal " + std::to_string(kCrashSignals[i]) + " from " +
                           HandlerText(before.handlers[i]) + " to " +
                           HandlerText(after.handlers[i]),
                       true});
  }
  if (before.crtLocale != after.crtLocale) {
    changes.push_back({Check::kLocale,
                       "the C runtime's locale (setlocale) from " + Quoted(before.crtLocale) +
                           " to " + Quoted(after.crtLocale),
                       setlocale(LC_ALL, before.crtLocale.c_str()) != nullptr});
  }
}

#endif

void CompareFloatingPoint(const ThreadState& before, const ThreadState& after,
                          std::vector<StateChange>& changes) {
  if (!kHasX87) return;
  // Both the comparison and the words use masked values, so a control word of 0x037f appears as
  // 0x033f.
  if ((before.x87 & kX87ControlBits) != (after.x87 & kX87ControlBits)) {
    WriteX87(before.x87);
    changes.push_back({Check::kX87Control,
                       "the x87 control word from " + Hex(before.x87 & kX87ControlBits, 4) +
                           " to " + Hex(after.x87 & kX87ControlBits, 4),
                       true});
  }
  if ((before.mxcsr & kMxcsrControlBits) != (after.mxcsr & kMxcsrControlBits)) {
    // Old control bits are joined with the flags as they stand now, so exceptions raised meanwhile
    // stay recorded. With 0x1f80 before and 0x9fe1 now, the result is 0x1f80 | 0x21 = 0x1fa1.
    WriteMxcsr((before.mxcsr & kMxcsrControlBits) | (ReadMxcsr() & ~kMxcsrControlBits));
    changes.push_back({Check::kMxcsr,
                       "MXCSR's control bits from " + Hex(before.mxcsr & kMxcsrControlBits, 4) +
                           " to " + Hex(after.mxcsr & kMxcsrControlBits, 4),
                       true});
  }
}

// Calls being compared at once: the process-wide state is compared for a call only when no
// other began while it ran and none was running when it began.
std::mutex processMutex;
// Guards constructed but not yet compared or destroyed; guarded by processMutex, like began.
unsigned running = 0;
// Only ever counts up. It reveals a call that both began and ended while another ran, which
// running, back at its old value, would not show.
uint64_t began = 0;

}  // namespace

struct StateGuard::Snapshot {
  ThreadState thread;
  ProcessState process;
};

// If A begins (generation 1, running 1) and then B (generation 2, running 2), A finds began at 2
// and B did not start alone, so neither compares the process. The snapshot is taken under the
// lock, so no other guard can begin halfway through it.
StateGuard::StateGuard() : before_(std::make_unique<Snapshot>()) {
  before_->thread = TakeThreadState();
  std::lock_guard<std::mutex> hold(processMutex);
  generation_ = ++began;
  startedAlone_ = ++running == 1;
  if (startedAlone_) before_->process = TakeProcessState();
}

StateGuard::~StateGuard() {
  // Compare has already taken this guard off the count. One destroyed without Compare must do it
  // here, or running would never return to 0 and no later guard would start alone.
  if (compared_) return;
  std::lock_guard<std::mutex> hold(processMutex);
  --running;
}

// Must run on the thread that constructed the guard, since the thread state is that of the caller,
// and once at most: a second call would lower running again and could wrap it below 0.
std::vector<StateChange> StateGuard::Compare() {
  std::vector<StateChange> changes;
  const ThreadState after = TakeThreadState();
  CompareFloatingPoint(before_->thread, after, changes);
  CompareThreadSpecific(before_->thread, after, changes);
  std::lock_guard<std::mutex> hold(processMutex);
  compared_ = true;
  --running;
  if (startedAlone_ && began == generation_) {
    // Still under processMutex, so no new guard can take a snapshot before the old state is back.
    CompareProcess(before_->process, TakeProcessState(), changes);
  }
  return changes;
}

// Fills only the process half of the Snapshot; the thread half is neither taken nor compared.
ProcessStateWatch::ProcessStateWatch() : before_(std::make_unique<StateGuard::Snapshot>()) {
  before_->process = TakeProcessState();
}

// Defined here because unique_ptr needs the complete Snapshot to delete it, and the header only
// declares that type.
ProcessStateWatch::~ProcessStateWatch() = default;

std::vector<StateChange> ProcessStateWatch::Compare() {
  std::vector<StateChange> changes;
  std::lock_guard<std::mutex> hold(processMutex);
  // Looks at neither running nor began, so the calls being watched should have ended by now. The
  // first snapshot is kept, so another Compare measures against the same start.
  CompareProcess(before_->process, TakeProcessState(), changes);
  return changes;
}

std::string StateChangeWords(const std::vector<StateChange>& changes) {
  // what joins every change, left only those not put back; an empty left therefore means that the
  // restoring succeeded throughout.
  std::string what, left;
  for (const StateChange& change : changes) {
    what += (what.empty() ? "" : " and ") + change.what;
    if (!change.restored) left += (left.empty() ? "" : " and ") + change.what;
  }
  std::string words = "changed " + what +
                      " and left it so: a subscriber must restore what it changes before it "
                      "returns, the host's code runs on with it on Corvid's threads";
  // Needs at least one change, as front() of an empty vector is undefined. The first entry speaks
  // for the whole list, which is why a list should hold the changes of a single check.
  if (changes.front().check == Check::kComApartment) {
    return words +
           "; the workbench leaves it so (a CoUninitialize on the subscriber's behalf could end "
           "objects it still holds on that thread)";
  }
  if (left.empty()) return words + "; the workbench put it back";
  return words + "; the workbench could not put back " + left;
}

}  // namespace workbench
