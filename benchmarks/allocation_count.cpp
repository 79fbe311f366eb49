/*
 * Replaces the program's global operator new and delete with versions that can count, and reads a
 * second count of heap blocks from the platform. A BlockCount opens both counts and notes where
 * they stand; Taken subtracts those starting values, and the destructor ends the counting. The
 * totals are never reset, so only differences mean anything. On Windows the heap count comes from
 * redirecting the HeapAlloc import slot to a counting function, elsewhere from the platform's
 * testing counter. One count may be open at a time.
 */
#include "benchmarks/allocation_count.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include "platform/testing.h"
#endif

namespace {

std::atomic<bool> countingNew{false};
std::atomic<uint64_t> newCalls{0};

void* Allocate(size_t size) {
  if (countingNew.load(std::memory_order_relaxed)) newCalls.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for exhaustion here, so an empty request asks
  // for one byte.
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* AllocateAligned(size_t size, std::align_val_t alignment) {
  if (countingNew.load(std::memory_order_relaxed)) newCalls.fetch_add(1, std::memory_order_relaxed);
  const size_t align = static_cast<size_t>(alignment);
#if defined(_WIN32)
  void* block = _aligned_malloc(size == 0 ? 1 : size, align);
#else
  // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at
  // alignment 64 become 163 / 64 * 64 = 128.
  void* block = aligned_alloc(align, (size + align - 1) / align * align);
#endif
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Blocks from _aligned_malloc must go back through _aligned_free; plain free would corrupt the
// heap.
void FreeAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  free(block);
#endif
}

#if defined(_WIN32)
typedef LPVOID(WINAPI* HeapAllocFunction)(HANDLE, DWORD, SIZE_T);

std::atomic<uint64_t> heapAllocCalls{0};
HeapAllocFunction realHeapAlloc = nullptr;

LPVOID WINAPI CountingHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
  heapAllocCalls.fetch_add(1, std::memory_order_relaxed);
  return realHeapAlloc(heap, flags, size);
}

// The program's import-table slot of KERNEL32's HeapAlloc, through which the module's
// statically linked code calls it; null when there is none.
ULONG_PTR* HeapAllocSlot() {
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       import->Name != 0; ++import) {
    if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "kernel32.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
    // The two arrays run in parallel: names keeps the imported names, while the loader has
    // overwritten slots with the addresses, so the index of a name gives its slot.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (strcmp(reinterpret_cast<const char*>(byName->Name), "HeapAlloc") == 0) {
        return &slots->u1.Function;
      }
    }
  }
  return nullptr;
}

void WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
  DWORD protection = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
  *slot = value;
  // VirtualProtect fails without somewhere to put the previous protection, so the variable is
  // reused for it.
  VirtualProtect(slot, sizeof *slot, protection, &protection);
}

// Routes the slot through the counter while a count is open.
bool StartHeapCount() {
  ULONG_PTR* slot = HeapAllocSlot();
  if (slot == nullptr) return false;
  // Saved before the slot changes, since CountingHeapAlloc calls through it at once. Opening a
  // second count now would save CountingHeapAlloc itself, which would then recurse without end.
  realHeapAlloc = reinterpret_cast<HeapAllocFunction>(*slot);
  WriteSlot(slot, reinterpret_cast<ULONG_PTR>(&CountingHeapAlloc));
  return true;
}

void StopHeapCount() {
  ULONG_PTR* slot = HeapAllocSlot();
  // realHeapAlloc is still null if no slot was ever redirected, and there is nothing to restore.
  if (slot != nullptr && realHeapAlloc != nullptr) {
    WriteSlot(slot, reinterpret_cast<ULONG_PTR>(realHeapAlloc));
  }
}

uint64_t HeapBlocks() {
  return heapAllocCalls.load();
}
#else
bool StartHeapCount() {
  return true;
}
void StopHeapCount() {}
uint64_t HeapBlocks() {
  return zel::platform::testing::HeapAllocationCount();
}
#endif

}  // namespace

void* operator new(size_t size) {
  return Allocate(size);
}
void* operator new[](size_t size) {
  return Allocate(size);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
  free(block);
}
void operator delete[](void* block) noexcept {
  free(block);
}
void operator delete(void* block, size_t) noexcept {
  free(block);
}
void operator delete[](void* block, size_t) noexcept {
  free(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  FreeAligned(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  FreeAligned(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  FreeAligned(block);
}

namespace bench {

BlockCount::BlockCount() : countsHeap_(StartHeapCount()) {
  // Read after the slot is redirected and before operator new counts, so both differences start at
  // zero.
  start_ = {HeapBlocks(), newCalls.load()};
  countingNew.store(true);
}

BlockCount::~BlockCount() {
  countingNew.store(false);
  StopHeapCount();
}

BlockCounts BlockCount::Taken() const {
  return {HeapBlocks() - start_.heap, newCalls.load() - start_.operatorNew};
}

}  // namespace bench
