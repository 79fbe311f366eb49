// Standing in for <windows.h> in the freestanding MSVC-mode build: the KERNEL32 functions the
// example calls, imported through the kernel32.lib that kernel32.def makes.
#pragma once

extern "C" {
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) int __stdcall HeapFree(void* heap, unsigned long flags, void* block);
}
