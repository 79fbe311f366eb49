// What the workbench puts around a subscriber's ProcessMessage so that a fault in it is
// reported instead of ending the run unexplained: on 32-bit Windows a catcher of structured
// exceptions, on Linux a note that a crashing thread prints before the process ends.
#pragma once

#include <stdint.h>

#include <functional>
#include <optional>
#include <string>

namespace workbench {

#if defined(_WIN32) && defined(__i386__)

// What the first pass of a caught structured exception could still see, before the unwind
// left the faulting frames.
struct CaughtDetails {
  const void* faultAddress = nullptr;  // of an access violation: the address read or written
  std::string cppException;            // of an MSVC C++ exception: its type (msvc_exception.h)
  std::string frames;                  // of the faulting thread (stack_frames.h)
  int64_t nanoseconds = 0;             // spent reading them: the workbench's time, not the call's
};

// Runs body inside an SEH record of its own, linked at the head of the thread's chain
// (fs:[0]). A structured exception raised in body that no record inside it handles reaches
// the record on its first pass: RtlUnwind then runs the unwind pass of every record above it
// and body is left there, at once. Returns that exception's code, or none when body returned.
// body must not throw a C++ exception; frames of this program's own code that the exception
// skips run no destructors.
std::optional<uint32_t> CatchStructuredException(const std::function<void()>& body,
                                                 CaughtDetails* details = nullptr);

// After a stack overflow was caught on this thread: gives the thread's stack its guard page
// back, so that the next overflow is one again. False when that failed.
bool RestoreStackGuard();

#endif

// From now on a fault that no guard catches (on any thread, outside any subscriber's call:
// a heap found corrupted later, a fault on a thread of the subscriber's own) prints a
// PROBLEM line with the code, the address and what the run was doing (SetRunPhase), and
// ends the process with exit status 1.
void InstallTopLevelFaultHandler();
// True once a crash handler reported a crash and is ending the process (which may take a
// while under a sanitizer): a hang seen then is that crash's, not one of its own.
bool CrashReported();
// What the run is doing, for that line: a text that lives to the end of the run.
void SetRunPhase(const char* phase);

// "0xc0000005 (access violation)", "0xe06d7363 (an MSVC C++ exception)", or the code alone.
std::string StructuredExceptionText(uint32_t code);

// While an object of this class lives on a thread, a crash of that thread (SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGABRT) writes note, a line on what the fault was when it can tell (a
// stack overflow, a read of a key whose delivery ended), and "Result: the run crashed." to
// standard output and ends the process with exit status 1; the handler runs on a stack of
// its own, so a stack overflow is reported too. note must outlive the object. Linux only;
// elsewhere it does nothing.
class CrashNote {
 public:
  explicit CrashNote(const std::string& note);
  CrashNote(const CrashNote&) = delete;
  CrashNote& operator=(const CrashNote&) = delete;
  ~CrashNote();

 private:
  const std::string* previous_;
};

}  // namespace workbench
