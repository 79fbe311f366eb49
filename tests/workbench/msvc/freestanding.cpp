// What a C runtime would give the MSVC-mode example subscriber module: the DLL's entry point,
// the memory and string functions it and the compiler call, and _purecall.
#include <string.h>

extern "C" {

// The DLL needs nothing at load or unload.
int __stdcall DllEntry(void*, unsigned long, void*) {
  return 1;
}

void* memcpy(void* target, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < count; ++i) to[i] = from[i];
  return target;
}

void* memmove(void* target, const void* source, size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to < from) {
    for (size_t i = 0; i < count; ++i) to[i] = from[i];
  } else {
    for (size_t i = count; i != 0; --i) to[i - 1] = from[i - 1];
  }
  return target;
}

void* memset(void* target, int value, size_t count) {
  auto* to = static_cast<unsigned char*>(target);
  for (size_t i = 0; i < count; ++i) to[i] = static_cast<unsigned char>(value);
  return target;
}

int memcmp(const void* left, const void* right, size_t count) {
  const auto* a = static_cast<const unsigned char*>(left);
  const auto* b = static_cast<const unsigned char*>(right);
  for (size_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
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
