// What a C++ runtime would give the MSVC-mode faulty modules, which make their subscribers
// with new and delete: the operators on the process heap.
#include <stddef.h>
#include <windows.h>

void* operator new(size_t size) {
  return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void operator delete(void* block) noexcept {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

void operator delete(void* block, size_t) noexcept {
  operator delete(block);
}
