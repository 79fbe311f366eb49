// Standing in for <windows.h> in the freestanding MSVC-mode builds: the KERNEL32 functions the
// example and the faulty modules call, declared as the Windows headers declare them and
// imported through the kernel32.lib that kernel32.def makes.
#pragma once

#include <stddef.h>

// HANDLE, LPVOID and HMODULE are all plain void pointers here, so the compiler accepts one where
// another is meant.
typedef void* HANDLE;
typedef void* LPVOID;
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned int UINT;
typedef long LONG;
typedef DWORD LCID;
typedef const wchar_t* LPCWSTR;
typedef void* HMODULE;
// __stdcall makes the callee pop its own argument on 32-bit x86; a thread function defined without
// it would not match this pointer type.
typedef DWORD(__stdcall* LPTHREAD_START_ROUTINE)(LPVOID);
// Declared but not defined: a filter can take and pass on the pointer, but cannot look inside
// without a definition.
struct EXCEPTION_POINTERS;
typedef LONG(__stdcall* LPTOP_LEVEL_EXCEPTION_FILTER)(EXCEPTION_POINTERS*);
#define WINAPI __stdcall
#define INFINITE 0xFFFFFFFFul
#define TRUE 1
#define FALSE 0

extern "C" {
// With extern "C", 32-bit __stdcall puts the byte count of the parameters into the linked name.
// Changing a parameter's size here therefore changes the symbol the linker looks for, and it must
// still match kernel32.def.
__declspec(dllimport) HANDLE __stdcall GetProcessHeap(void);
__declspec(dllimport) LPVOID __stdcall HeapAlloc(HANDLE hHeap, DWORD dwFlags, size_t dwBytes);
__declspec(dllimport) BOOL __stdcall HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
__declspec(dllimport) HANDLE
    __stdcall CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, DWORD* threadId);
__declspec(dllimport) DWORD __stdcall WaitForSingleObject(HANDLE handle, DWORD milliseconds);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE handle);
// The arguments are pointer-sized words, count of them: cxx_throw.cpp passes three, two of which
// are addresses cast to size_t.
__declspec(dllimport) void __stdcall RaiseException(DWORD code, DWORD flags, DWORD count,
                                                    const size_t* arguments);
// Not declared noreturn, so the compiler takes it that control can come back after the call, and a
// caller that returns a value still needs a return statement.
__declspec(dllimport) void __stdcall ExitProcess(DWORD exitCode);
__declspec(dllimport) void __stdcall ExitThread(DWORD exitCode);
__declspec(dllimport) HANDLE __stdcall GetCurrentThread(void);
__declspec(dllimport) BOOL __stdcall SetThreadPriority(HANDLE thread, int priority);
__declspec(dllimport) LPTOP_LEVEL_EXCEPTION_FILTER
    __stdcall SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);
__declspec(dllimport) BOOL __stdcall SetCurrentDirectoryW(LPCWSTR path);
__declspec(dllimport) UINT __stdcall GetErrorMode(void);
__declspec(dllimport) UINT __stdcall SetErrorMode(UINT mode);
__declspec(dllimport) BOOL __stdcall SetThreadLocale(LCID locale);
__declspec(dllimport) void __stdcall Sleep(DWORD milliseconds);
__declspec(dllimport) HANDLE
    __stdcall CreateEventW(void* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
__declspec(dllimport) BOOL __stdcall GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
__declspec(dllimport) BOOL __stdcall TerminateThread(HANDLE thread, DWORD exitCode);
}
