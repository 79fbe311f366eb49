// The C runtime's part of __try/__except, which clang in MSVC mode compiles on 32-bit Windows
// into a record at fs:[0] whose handler is _except_handler3, and the load configuration that
// lets Windows accept that handler.
//
// How it works: a function with __try links a record of the layout below and keeps in it the
// index of the __try it is inside (-1: none); its EBP points just past the record. On the
// first pass the handler walks the scope table from that index outwards, calling each filter
// with that EBP (the filter finds the exception pointers through it). For
// EXCEPTION_EXECUTE_HANDLER it has RtlUnwind run the unwind pass of every record linked below
// its own (the module's leaves the plug-in's lock there) and unlink them, then jumps to the
// __except block with that EBP; the block takes ESP back from the record.
#include "freestanding.h"

namespace {

struct ExceptionRecord {
  uint32_t code;
  uint32_t flags;
  ExceptionRecord* next;
  void* address;
  uint32_t parameterCount;
  uintptr_t parameters[15];
};

struct ExceptionPointers {
  ExceptionRecord* record;
  void* context;
};

struct ScopeEntry {
  int32_t enclosingLevel;
  void* filter;   // 1: catch everything; for a __finally, the block
  void* handler;  // the __except block; null for a __finally
};

// The record clang links, from the system's part on; the saved ESP and the exception pointers
// lie just before it, EBP just after it.
struct Registration {
  Registration* previous;
  void* handler;
  const ScopeEntry* scopeTable;
  int32_t tryLevel;
};

constexpr uint32_t kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING, EXCEPTION_EXIT_UNWIND
constexpr int kContinueExecution = 0;       // EXCEPTION_DISPOSITION
constexpr int kContinueSearch = 1;

}  // namespace

extern "C" int __cdecl _except_handler3(ExceptionRecord* record, Registration* registration,
                                        void* context, void*) {
  const ScopeEntry* table = registration->scopeTable;
  for (int32_t level = registration->tryLevel; level != -1; level = table[level].enclosingLevel) {
    if (table[level].handler == nullptr) Abort("a __finally block, which this handler cannot run");
  }
  if ((record->flags & kUnwinding) != 0) return kContinueSearch;
  ExceptionPointers pointers = {record, context};
  reinterpret_cast<ExceptionPointers**>(registration)[-1] = &pointers;
  char* const frame = reinterpret_cast<char*>(registration + 1);
  for (int32_t level = registration->tryLevel; level != -1; level = table[level].enclosingLevel) {
    const ScopeEntry& entry = table[level];
    int32_t verdict = 1;
    if (entry.filter != reinterpret_cast<void*>(1)) {
      // The filter keeps ESI, EDI and EBX, as every __cdecl function does.
      asm volatile("pushl %%ebp\n\tmovl %2, %%ebp\n\tcalll *%1\n\tpopl %%ebp"
                   : "=a"(verdict)
                   : "S"(entry.filter), "D"(frame)
                   : "ecx", "edx", "memory", "cc");
    }
    if (verdict < 0) return kContinueExecution;
    if (verdict > 0) {
      RtlUnwind(registration, nullptr, record, nullptr);
      registration->tryLevel = entry.enclosingLevel;
      asm volatile("movl %0, %%ebp\n\tjmpl *%1" : : "a"(frame), "c"(entry.handler) : "memory");
      __builtin_unreachable();
    }
  }
  return kContinueSearch;
}

namespace {

// IMAGE_LOAD_CONFIG_DIRECTORY32 up to its SEHandlerCount.
struct LoadConfiguration {
  uint32_t size;
  uint32_t notSet[15];
  const void* const* safeHandlerTable;
  const void* safeHandlerCount;
};

}  // namespace

// lld-link builds the table of safe handlers from the objects' .sxdata; without a load
// configuration naming it, it marks the image NO_SEH, and Windows then refuses every handler
// of the image (wine does not check).
extern "C" {
extern const void* const __safe_se_handler_table[];
extern const uint8_t __safe_se_handler_count;  // its address is the count
extern const LoadConfiguration _load_config_used = {
    sizeof(LoadConfiguration), {}, __safe_se_handler_table, &__safe_se_handler_count};
}
