// How a library built with the POSIX stand-in hands its test controls (platform/testing.h) to
// the program that loads it: when the library is loaded it calls the program's exported
// hdcorvidAcceptTestControls, if the program has one, with the controls' addresses inside the
// library. Linux only: the Windows build has no stand-in and hands nothing over.
#pragma once

#include <stdint.h>

extern "C" {

struct HdcorvidTestControls {
  int64_t (*outstandingHeapBlocks)();
  uint64_t (*heapAllocationCount)();
  void (*failHeapAllocation)(uint64_t nth);
  void (*setRuntimeCheckReportHook)(void (*hook)());
};

// Defined (and exported from its executable) by a program that wants the controls; called on
// the loading thread during the library's load, with controls valid while it stays loaded.
typedef void (*HdcorvidAcceptTestControlsProc)(const HdcorvidTestControls* controls);
}

constexpr char kAcceptTestControlsName[] = "hdcorvidAcceptTestControls";
