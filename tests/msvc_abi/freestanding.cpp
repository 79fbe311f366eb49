// The few functions a C runtime would otherwise provide: the ones the compiler calls on its
// own (memory copies, _purecall), operator new and delete on the process heap, and output.
#include "freestanding.h"

extern "C" {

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

// A pure virtual function called through an interface table: a broken table.
int __cdecl _purecall() {
  Abort("pure virtual function called");
}

}  // extern "C"

void* operator new(size_t size) {
  void* block = HeapAlloc(GetProcessHeap(), win32::kHeapZeroMemory, size == 0 ? 1 : size);
  if (block == nullptr) Abort("out of memory in the test program");
  return block;
}

void operator delete(void* block) noexcept {
  if (block != nullptr && !HeapFree(GetProcessHeap(), 0, block)) Abort("HeapFree failed");
}

void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}

void WriteOut(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  uint32_t written = 0;
  WriteFile(GetStdHandle(win32::kStandardOutput), text, length, &written, nullptr);
}

void Abort(const char* why) {
  WriteOut("FAIL: the test program stopped: ");
  WriteOut(why);
  WriteOut("\n");
  ExitProcess(3);
}
