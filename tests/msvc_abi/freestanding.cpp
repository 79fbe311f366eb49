// The few functions a C runtime would otherwise provide beside the memory functions
// (tests/msvc_runtime/memory_functions.cpp): _purecall, operator new and delete on the process
// heap, and output.
#include "freestanding.h"

extern "C" {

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
