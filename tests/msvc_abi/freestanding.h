// What the program has instead of a C runtime and the Windows headers: the few KERNEL32
// functions it calls (declared here, imported through kernel32.lib) and its output.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace win32 {
typedef void* Handle;
typedef int Bool;
constexpr uint32_t kStandardOutput = static_cast<uint32_t>(-11);
constexpr uint32_t kHeapZeroMemory = 0x8;
constexpr uint32_t kExceptionNoncontinuable = 0x1;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
typedef uint32_t(__stdcall* ThreadStart)(void* parameter);
}  // namespace win32

extern "C" {
__declspec(dllimport) win32::Handle __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) win32::Bool
    __stdcall WriteFile(win32::Handle file, const void* bytes, uint32_t count, uint32_t* written,
                        void* overlapped);
[[noreturn]] __declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
__declspec(dllimport) const wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) win32::Handle __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) void* __stdcall GetProcAddress(win32::Handle module, const char* name);
__declspec(dllimport) win32::Bool __stdcall FreeLibrary(win32::Handle module);
__declspec(dllimport) win32::Handle __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) uint32_t __stdcall GetLastError();
__declspec(dllimport) win32::Handle __stdcall GetProcessHeap();
__declspec(dllimport) win32::Handle
    __stdcall HeapCreate(uint32_t options, size_t initialSize, size_t maximumSize);
__declspec(dllimport) win32::Bool __stdcall HeapDestroy(win32::Handle heap);
__declspec(dllimport) void* __stdcall HeapAlloc(win32::Handle heap, uint32_t flags, size_t size);
__declspec(dllimport) win32::Bool
    __stdcall HeapFree(win32::Handle heap, unsigned long flags, void* block);  // as windows.h
__declspec(dllimport) win32::Bool
    __stdcall HeapValidate(win32::Handle heap, uint32_t flags, const void* block);
__declspec(dllimport) void __stdcall RaiseException(uint32_t code, uint32_t flags,
                                                    uint32_t argumentCount,
                                                    const uintptr_t* arguments);
__declspec(dllimport) void __stdcall RtlUnwind(void* targetFrame, void* targetIp,
                                               void* exceptionRecord, void* returnValue);
__declspec(dllimport) win32::Handle
    __stdcall CreateThread(void* attributes, size_t stackSize, win32::ThreadStart start,
                           void* parameter, uint32_t flags, uint32_t* threadId);
__declspec(dllimport) win32::Handle
    __stdcall CreateEventW(void* attributes, win32::Bool manualReset, win32::Bool initialState,
                           const wchar_t* name);
__declspec(dllimport) win32::Bool __stdcall SetEvent(win32::Handle event);
__declspec(dllimport) uint32_t
    __stdcall WaitForSingleObject(win32::Handle object, uint32_t milliseconds);
__declspec(dllimport) win32::Bool __stdcall CloseHandle(win32::Handle object);
__declspec(dllimport) void __stdcall Sleep(uint32_t milliseconds);
}

// Defined in freestanding.cpp; the compiler calls them on its own too.
extern "C" {
void* memcpy(void* target, const void* source, size_t count);
void* memmove(void* target, const void* source, size_t count);
void* memset(void* target, int value, size_t count);
int memcmp(const void* left, const void* right, size_t count);
}

// Placement new: there is no <new>.
inline void* operator new(size_t, void* place) noexcept {
  return place;
}

// Writes text to standard output as it is.
void WriteOut(const char* text);
// Ends the process after a failure of the program itself (not of the module).
[[noreturn]] void Abort(const char* why);
