// The declarations a Windows program has from windows.h before it includes the SDK, spelled
// as the Windows headers spell them: the types through their typedefs and the KERNEL32
// functions the Variant helpers and the runtime-check handler call.
#pragma once

typedef void* HANDLE;
typedef void* LPVOID;
typedef unsigned long DWORD;
typedef int BOOL;
typedef long LONG;
typedef unsigned long ULONG;
typedef void* PVOID;
#define WINAPI __stdcall
#define WINBASEAPI __declspec(dllimport)
#define NTAPI __stdcall

typedef struct _EXCEPTION_POINTERS EXCEPTION_POINTERS;
typedef LONG(NTAPI* PVECTORED_EXCEPTION_HANDLER)(struct _EXCEPTION_POINTERS* ExceptionInfo);

extern "C" {
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
WINBASEAPI PVOID WINAPI AddVectoredExceptionHandler(ULONG First,
                                                    PVECTORED_EXCEPTION_HANDLER Handler);
WINBASEAPI ULONG WINAPI RemoveVectoredExceptionHandler(PVOID Handle);
}
