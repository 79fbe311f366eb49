// What a C runtime would give the MSVC-mode example subscriber module beside the memory
// functions (tests/msvc_runtime/memory_functions.cpp): the DLL's entry point, strcmp and
// _purecall.
#include <string.h>

extern "C" {

// The DLL needs nothing at load or unload.
int __stdcall DllEntry(void*, unsigned long, void*) {
  return 1;
}

int strcmp(const char* left, const char* right) {
  while (*left != '\0' && *left == *right) ++left, ++right;
  return static_cast<unsigned char>(*left) - static_cast<unsigned char>(*right);
}

// A pure virtual function called through an interface table: the table is broken. With no
// runtime to report it, the call goes nowhere useful: stop here.
int __cdecl _purecall() {
  __builtin_trap();
}

}  // extern "C"
