/*
 * Lets a child process leave word of how it ended. On Windows, abort() fills the child's marker
 * page with the thread, the cause, the frames and the path of a minidump before the process exits;
 * on other platforms the installer and the dump writer here do nothing. SetDumpFolder must come
 * before the first dump to have an effect on it.
 */
#include "workbench/crash_handlers.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "workbench/child_marker.h"
#include "workbench/stack_frames.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: dbghelp.h needs its types.
#include <dbghelp.h>
#else
#include <unistd.h>
#endif

namespace workbench {
namespace {

std::string dumpFolder;

#if defined(_WIN32)

std::string DefaultDumpFolder() {
  char temporary[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof temporary, temporary);
  // GetTempPathA returns 0 on failure and the needed size when the buffer is too small; the
  // current folder is used in both cases.
  std::string folder = length == 0 || length > MAX_PATH ? ".\\" : std::string(temporary, length);
  if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + "hdcorvid-workbench-dumps";
}

// abort() from any module that shares this C runtime: a mingw module's std::terminate too.
void OnAbort(int) {
  MarkerPage* page = ChildPage();
  // Without a marker page there is nowhere to report to, and the process just exits with 3.
  if (page != nullptr) {
    page->faultThread.store(GetCurrentThreadId());
    WriteField(page->cause, "abort() was called");
    std::string frames = DescribeOwnFrames();
    frames += WriteMinidump(nullptr);
    WriteField(page->frames, frames);
  }
  // ExitProcess bypasses the C runtime's exit, so buffered output is flushed first.
  fflush(stdout);
  ExitProcess(3);
}

#endif

}  // namespace

void SetDumpFolder(const std::string& folder) {
  dumpFolder = folder;
}

#if defined(_WIN32)

std::string WriteMinidump(void* exception) {
  const std::string folder = dumpFolder.empty() ? DefaultDumpFolder() : dumpFolder;
  // The result is ignored because an existing folder also makes this fail; a folder that cannot be
  // used shows when the file is created.
  CreateDirectoryA(folder.c_str(), nullptr);
  static unsigned serial = 0;
  char name[64];
  // The process id separates processes, and the serial separates several dumps of one process.
  snprintf(name, sizeof name, "\\workbench-%lu-%u.dmp", GetCurrentProcessId(), ++serial);
  const std::string path = folder + name;
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  MINIDUMP_EXCEPTION_INFORMATION information{};
  information.ThreadId = GetCurrentThreadId();
  // Null when the dump comes from abort(); the information is then not passed on below.
  information.ExceptionPointers = static_cast<EXCEPTION_POINTERS*>(exception);
  information.ClientPointers = FALSE;
  const BOOL written =
      MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                        exception != nullptr ? &information : nullptr, nullptr, nullptr);
  CloseHandle(file);
  return written ? "  minidump: " + path + "\n" : "";
}

void InstallChildCrashHandlers() {
  signal(SIGABRT, &OnAbort);
  // No message box and no debugger: a crash is this program's to report.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

#else

std::string WriteMinidump(void*) {
  return "";
}

void InstallChildCrashHandlers() {}

#endif

void NoteReportedByChild() {
  if (MarkerPage* page = ChildPage()) page->reported.store(1);
}

}  // namespace workbench
