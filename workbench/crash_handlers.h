// What a child process of the workbench's supervisor does when a fault ends it: it writes
// what it knows (the cause, the faulting thread, its frames) into the page it shares with the
// supervisor (workbench/child_marker.h), writes a minidump, and ends without a result line:
// the supervisor reports and goes on.
#pragma once

#include <string>

namespace workbench {

// In the child: abort() (a C++ runtime's std::terminate among others) is noted instead of
// ending the process unexplained; an unhandled structured exception gets a minidump.
void InstallChildCrashHandlers();

// In the child, after its own handler printed the PROBLEM line of the fault that ends it.
void NoteReportedByChild();

// The minidump folder: --dump-folder, or hdcorvid-workbench-dumps in the temporary folder.
void SetDumpFolder(const std::string& folder);

// Writes a minidump of this process (exception, an EXCEPTION_POINTERS*, may be null) and
// returns the line that names its file, or empty when none could be written.
std::string WriteMinidump(void* exception);

}  // namespace workbench
