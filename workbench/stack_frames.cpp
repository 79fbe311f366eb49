#include "workbench/stack_frames.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>
#endif

namespace workbench {
namespace {

std::string subscriberFile;  // the file name of the subscriber module, lower case

std::string FileNameLower(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name;
}

}  // namespace

void SetSubscriberModuleForFrames(const std::string& path) {
  subscriberFile = FileNameLower(path);
}

#if defined(_WIN32) && defined(__i386__)

namespace {

constexpr unsigned kMostFrames = 48;

std::mutex& SymbolMutex() {
  static std::mutex mutex;  // dbghelp is not thread-safe
  return mutex;
}

void InitializeSymbols() {
  static const bool initialized = [] {
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  (void)initialized;
}

std::string ModuleFileOf(DWORD64 address, DWORD64* base) {
  HMODULE module = nullptr;
  *base = 0;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(address)), &module)) {
    return "";
  }
  *base = reinterpret_cast<uintptr_t>(module);
  char path[MAX_PATH * 2];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  return length == 0 ? "" : std::string(path, length);
}

// "  in Function (file.cpp:12), module.dll+0x1234", or the module and offset alone.
std::string FrameLine(DWORD64 address, const std::string& moduleName, DWORD64 base) {
  HANDLE process = GetCurrentProcess();
  char buffer[sizeof(SYMBOL_INFO) + 256];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  memset(buffer, 0, sizeof buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  char offset[64];
  snprintf(offset, sizeof offset, "%s+0x%lx", moduleName.c_str(),
           static_cast<unsigned long>(address - base));
  std::string line = "  at ";
  if (SymFromAddr(process, address, &displacement, symbol)) {
    line += std::string(symbol->Name);
    IMAGEHLP_LINE64 source{};
    source.SizeOfStruct = sizeof source;
    DWORD column = 0;
    if (SymGetLineFromAddr64(process, address, &column, &source) && source.FileName != nullptr) {
      line += " (" + std::string(source.FileName) + ":" + std::to_string(source.LineNumber) + ")";
    }
    return line + ", " + offset + "\n";
  }
  return line + offset + " (no symbols)\n";
}

// The other modules' frames between two of the subscriber's: one line, which names the wait
// a stretch of them is in (the innermost stretch: the thread's own wait).
void FlushOthers(std::vector<std::string>& others, unsigned& count, std::string& wait,
                 std::string& text) {
  if (count == 0) return;
  std::string names;
  for (const std::string& name : others) names += (names.empty() ? "" : ", ") + name;
  text += "  ... " + std::to_string(count) + " frame(s) of " + names +
          (wait.empty() ? "" : " (" + std::string(kWaitingIn) + wait + ")") + "\n";
  others.clear();
  count = 0;
  wait.clear();
}

// Frames of the same place as the line before them (a recursion).
void FlushRepeats(unsigned& repeats, std::string& text) {
  if (repeats == 0) return;
  text += "  ... the frame above " + std::to_string(repeats) + " more time(s)\n";
  repeats = 0;
}

// A system function a thread blocks in: a wait, a sleep, a lock's enter.
bool IsWaitFunction(const std::string& name) {
  static const char* const kWords[] = {"Wait",    "Sleep",     "DelayExecution", "CriticalSection",
                                       "SRWLock", "KeyedEvent"};
  for (const char* word : kWords) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// The name of the function at address in a module without the subscriber's symbols (a
// system DLL's export), or empty.
std::string SymbolName(DWORD64 address) {
  char buffer[sizeof(SYMBOL_INFO) + 256];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  memset(buffer, 0, sizeof buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (!SymFromAddr(GetCurrentProcess(), address, &displacement, symbol)) return "";
  return symbol->Name;
}

std::string Walk(HANDLE thread, CONTEXT context) {
  std::lock_guard<std::mutex> hold(SymbolMutex());
  InitializeSymbols();
  STACKFRAME64 frame{};
  frame.AddrPC.Offset = context.Eip;
  frame.AddrPC.Mode = AddrModeFlat;
  frame.AddrFrame.Offset = context.Ebp;
  frame.AddrFrame.Mode = AddrModeFlat;
  frame.AddrStack.Offset = context.Esp;
  frame.AddrStack.Mode = AddrModeFlat;
  std::string text;
  std::vector<std::string> others;
  unsigned otherCount = 0;
  std::string wait;       // the wait the innermost frames are in
  bool innermost = true;  // no frame of the subscriber's seen yet
  std::string previousLine;
  unsigned repeats = 0;  // frames of the place on previousLine after it
  for (unsigned i = 0; i < kMostFrames; ++i) {
    if (!StackWalk64(IMAGE_FILE_MACHINE_I386, GetCurrentProcess(), thread, &frame, &context,
                     nullptr, SymFunctionTableAccess64, SymGetModuleBase64, nullptr) ||
        frame.AddrPC.Offset == 0) {
      break;
    }
    // A return address points after its call: look up the call itself.
    const DWORD64 address = i == 0 ? frame.AddrPC.Offset : frame.AddrPC.Offset - 1;
    DWORD64 base = 0;
    const std::string name = FileNameLower(ModuleFileOf(address, &base));
    if (!subscriberFile.empty() && name == subscriberFile) {
      FlushOthers(others, otherCount, wait, text);
      const std::string line = FrameLine(address, name, base);
      innermost = false;
      if (line == previousLine) {
        ++repeats;  // a recursion: one line for the frames of one place
        continue;
      }
      FlushRepeats(repeats, text);
      text += line;
      previousLine = line;
      continue;
    }
    FlushRepeats(repeats, text);
    previousLine.clear();
    if (innermost && wait.empty()) {
      const std::string function = SymbolName(address);
      if (IsWaitFunction(function)) wait = function;
    }
    ++otherCount;
    const std::string shown = name.empty() ? "unknown code" : name;
    if (std::find(others.begin(), others.end(), shown) == others.end()) others.push_back(shown);
  }
  FlushRepeats(repeats, text);
  FlushOthers(others, otherCount, wait, text);
  return text;
}

}  // namespace

std::string DescribeFrames(void* thread, const void* context) {
  return Walk(static_cast<HANDLE>(thread), *static_cast<const CONTEXT*>(context));
}

std::string DescribeOwnFrames() {
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  RtlCaptureContext(&context);
  return Walk(GetCurrentThread(), context);
}

std::string DescribeFramesOfThread(unsigned long threadId) {
  HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                             FALSE, threadId);
  if (thread == nullptr) return "";
  std::string text;
  if (SuspendThread(thread) != static_cast<DWORD>(-1)) {
    CONTEXT context{};
    context.ContextFlags = CONTEXT_FULL;
    if (GetThreadContext(thread, &context)) text = Walk(thread, context);
  }
  CloseHandle(thread);
  return text;
}

bool ThreadEnded(unsigned long threadId) {
  HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (thread == nullptr) return true;
  DWORD code = STILL_ACTIVE;
  const bool ended = GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
  CloseHandle(thread);
  return ended;
}

#else

bool ThreadEnded(unsigned long) {
  return false;
}

std::string DescribeFrames(void*, const void*) {
  return "";
}
std::string DescribeOwnFrames() {
  return "";
}
std::string DescribeFramesOfThread(unsigned long) {
  return "";
}

#endif

}  // namespace workbench
