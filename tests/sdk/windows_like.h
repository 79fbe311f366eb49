// The declarations a Windows program has from windows.h before it includes the SDK, spelled
// as the Windows headers spell them: the types through their typedefs and the KERNEL32
// functions the Variant helpers call.
#pragma once

typedef void* HANDLE;
typedef void* LPVOID;
typedef unsigned long DWORD;
typedef int BOOL;
#define WINAPI __stdcall
#define WINBASEAPI __declspec(dllimport)

extern "C" {
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
}
