// What Microsoft's C++ runtime gives a `throw` of the MSVC-mode modules: _CxxThrowException,
// which raises the structured exception 0xE06D7363 with the thrown object and its ThrowInfo,
// and the table of type_info that the thrown types' descriptors point to.
#include <stddef.h>

#include <windows.h>

extern "C" __declspec(noreturn) void __stdcall _CxxThrowException(void* object, void* throwInfo) {
  constexpr DWORD kMsvcCppException = 0xE06D7363u;
  constexpr DWORD kNoncontinuable = 1;
  const size_t arguments[3] = {0x19930520u, reinterpret_cast<size_t>(object),
                               reinterpret_cast<size_t>(throwInfo)};
  RaiseException(kMsvcCppException, kNoncontinuable, 3, arguments);
  __builtin_trap();
}

// type_info's table: a descriptor points to it, nothing here calls through it.
asm(".data\n"
    ".globl \"??_7type_info@@6B@\"\n"
    "\"??_7type_info@@6B@\":\n"
    ".long 0\n");

// The runtime's frame handler, which runs a function's cleanups and catch blocks: the faulty
// modules have none to run and let every exception pass on to the caller's handler.
extern "C" int __cdecl __CxxFrameHandler3(void*, void*, void*, void*) {
  constexpr int kContinueSearch = 1;
  return kContinueSearch;
}

// A noexcept function an exception left: as MSVC's runtime does, end the process.
extern "C" __declspec(noreturn) void __cdecl __std_terminate() {
  __builtin_trap();
}
