// The frames of a thread's stack as an author reads them: each frame inside the subscriber
// module with its function, file and line where the module has symbols (DWARF 4 from mingw
// -g -gdwarf-4, a PDB beside it from MSVC /Zi or /Z7 with /DEBUG), its module and offset where
// it has none; the frames of any other module (the workbench, the hdcorvid module, the system's)
// summed up in one line for each stretch of them. Windows only (dbghelp's StackWalk64); on other
// systems the text says the frames are not shown.
#pragma once

#include <string>

namespace workbench {

// In a line of other modules' frames, before the system function the thread waits in.
constexpr const char* kWaitingIn = "waiting in ";

// The subscriber module whose frames are shown one by one: its file name is compared.
void SetSubscriberModuleForFrames(const std::string& path);

// The frames from context (a CONTEXT*) on thread (a HANDLE), one line each, every line
// beginning with two spaces and ending with a line end; empty when none could be walked.
std::string DescribeFrames(void* thread, const void* context);

// The frames of the calling thread, from the caller of this function on.
std::string DescribeOwnFrames();

// The frames of another thread of this process, given by its id: suspended first, and left
// suspended (the process is about to end).
std::string DescribeFramesOfThread(unsigned long threadId);

// True when the thread of that id has ended (Windows only; false elsewhere).
bool ThreadEnded(unsigned long threadId);

}  // namespace workbench
