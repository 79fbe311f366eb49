/*
 * Plays the host towards the module: Services hands out the allocator, tracer, root provider and
 * IO adapter by identifier, adding a reference for the caller, and these count or record what is
 * done with them. Most misuse is counted and the call still returns, so that the checks can read
 * the counters afterwards; a call of the reserved operation ends the program instead. Allocator
 * and Tracer put a header before the bytes they grant and find it again by stepping back from the
 * caller's pointer. They use separate heaps, so tracing goes on while the allocator refuses.
 */
#include "host_services.h"

#include "zel/rtl/error_handling/result_codes.h"

namespace host {

namespace result = zel::result;

// --- Allocator ---

struct Allocator::Header {
  uint32_t magic;
  uint32_t size;
  const Allocator* owner;
  uint32_t reserved;  // keeps the block 8-byte aligned
};

namespace {
constexpr uint32_t kLiveBlock = 0xA110CA7Eu;
constexpr uint32_t kFreedBlock = 0xF4EEDB10u;
}  // namespace

Allocator::Allocator() : heap_(HeapCreate(0, 0, 0)) {
  if (heap_ == nullptr) Abort("HeapCreate failed");
}

// Destroying the heap also releases blocks never freed, so outstanding() has to be read before
// this.
Allocator::~Allocator() {
  HeapDestroy(heap_);
}

void* Allocator::Allocate(uint32_t size) {
  static_assert(sizeof(Header) == 16, "the header keeps blocks 8-byte aligned");
  // The size limit also keeps sizeof(Header) + size from wrapping around. Refused requests are not
  // counted as allocations.
  if (refuseAll_ || size > 0x10000000u) return nullptr;
  auto* header = static_cast<Header*>(HeapAlloc(heap_, 0, sizeof(Header) + size));
  if (header == nullptr) return nullptr;
  *header = Header{kLiveBlock, size, this, 0};
  ++allocations_;
  return header + 1;
}

// Counts the call and leaves the block as it was, still owned by the caller.
void* Allocator::Reallocate(void*, uint32_t) {
  ++reallocations_;
  return nullptr;
}

// A block is checked before anything is written to it: HeapValidate first, so that a block
// of another heap is never touched.
void Allocator::Free(void* block) {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  if (!HeapValidate(heap_, 0, header) || header->magic != kLiveBlock || header->owner != this) {
    ++badFrees_;
    return;
  }
  // Marked before HeapFree, since the header may not be written once the block is gone.
  header->magic = kFreedBlock;
  if (!HeapFree(heap_, 0, header)) {
    ++badFrees_;
    return;
  }
  // Only successful frees count: 3 allocations, 2 good frees and 1 bad one leave outstanding() at
  // 1 and badFrees() at 1.
  ++frees_;
}

// --- Tracer ---

// A granted buffer: its level and size before the bytes.
struct Tracer::Buffer {
  int32_t level;
  uint32_t size;
};

// A null *buffer asks for a new buffer, a non-null one for that buffer to be replaced by one of
// the new size. Returns 0 on success and 1 on failure; if memory runs out, *buffer is unchanged
// and the old buffer stays valid.
uint32_t Tracer::ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) {
  if (buffer == nullptr) {
    ++protocolErrors_;
    return 1;
  }
  auto* granted = static_cast<Buffer*>(
      HeapAlloc(GetProcessHeap(), win32::kHeapZeroMemory, sizeof(Buffer) + size + 1));
  if (granted == nullptr) return 1;
  granted->size = size;
  granted->level = level;
  if (*buffer != nullptr) {
    // Growth: the earlier bytes move along; the level stays the record's first one.
    Buffer* old = reinterpret_cast<Buffer*>(*buffer) - 1;
    granted->level = old->level;
    // Copies the smaller of the two sizes: growing from 64 to 128 copies 64 bytes, and going from
    // 64 to 32 copies 32.
    memcpy(granted + 1, old + 1, old->size < size ? old->size : size);
    HeapFree(GetProcessHeap(), 0, old);
    // Cancels the increment below: a replaced buffer still counts as one outstanding.
    --outstanding_;
  }
  ++outstanding_;
  *buffer = reinterpret_cast<char*>(granted + 1);
  return 0;
}

// Takes the buffer back in every case but null. A length beyond the granted size is an error and
// is cut to it, so 70 on a 64-byte buffer records 64 bytes. Once kMaxLines are kept, further
// records are dropped but their buffers are still freed.
void Tracer::CommitRecord(char* buffer, uint32_t length) {
  if (buffer == nullptr) {
    ++protocolErrors_;
    return;
  }
  Buffer* granted = reinterpret_cast<Buffer*>(buffer) - 1;
  if (length > granted->size) {
    ++protocolErrors_;
    length = granted->size;
  }
  if (lineCount_ < kMaxLines) {
    lines_[lineCount_++] = TraceLine{granted->level, Text().Add(buffer, length)};
  }
  HeapFree(GetProcessHeap(), 0, granted);
  --outstanding_;
}

// --- RootProvider ---

zel::ResultCode RootProvider::GetRoot(corvid::CorvidObject** out) {
  ++calls_;
  if (out == nullptr) return result::kInvalidArgument;
  // 0 means no failure was arranged. The call has been counted by now, so failed ones show in
  // calls() too.
  if (failure_ != 0) return failure_;
  *out = corvid_.root();
  return result::kNoError;
}

// --- IoAdapter ---

zel::ResultCode IoAdapter::ReservedOperation() {
  Abort("the module called ICorvidIoAdapter's reserved operation");
}

zel::ResultCode IoAdapter::WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                  zel::IObject** out) {
  Text call = Text("WrapIo(").Decimal(static_cast<int32_t>(selector)).Add(", ");
  call.Add(corvid_.Name(io)).Add(preset ? ", preset)" : ", created)");
  // Recorded before the arguments are checked, so rejected calls appear as well. Calls past
  // kMaxCalls are served but not recorded.
  if (callCount_ < kMaxCalls) calls_[callCount_++] = call;
  if (out == nullptr || io == nullptr) return result::kInvalidArgument;
  for (IoObject& object : objects_) {
    // A slot with no references is free, whether never used or released, so the limit of 4 applies
    // to objects alive at once.
    if (object.references != 0) continue;
    object.io = io;
    object.owned = !preset;
    object.references = 1;
    *out = &object;
    return result::kNoError;
  }
  return result::kOutOfMemory;
}

uint32_t IoAdapter::liveObjects() const {
  uint32_t live = 0;
  for (const IoObject& object : objects_) live += object.references != 0 ? 1 : 0;
  return live;
}

// A released object still answers with its last IO object until WrapIo reuses the slot.
const corvid::CorvidObject* IoAdapter::CorvidIoOf(const zel::IObject* object) const {
  for (const IoObject& made : objects_) {
    if (&made == object) return made.io;
  }
  return nullptr;
}

// The IO object the zel object took over goes back to Corvid with it.
uint32_t IoAdapter::IoObject::Release() {
  // A surplus Release stops here, so DisposeObject cannot run a second time for the same wrapping.
  if (references == 0) return 0;
  if (--references == 0 && owned) io->systemTable->DisposeObject(corvid::SystemSelfOf(io));
  return references;
}

zel::ResultCode IoAdapter::IoObject::QueryInterface(zel::InterfaceId iid, void** out) {
  if (iid != zel::iid::kObject) {
    *out = nullptr;
    return result::kInterfaceNotSupported;
  }
  *out = this;
  AddRef();
  return result::kNoError;
}

// --- Services ---

Services::Services(Allocator& allocator, Tracer& tracer, RootProvider& rootProvider,
                   IoAdapter& ioAdapter)
    : entries_{{zel::iid::kAllocator, &allocator, false, 0},
               {zel::iid::kTracer, &tracer, false, 0},
               {zel::iid::kCorvidRootProvider, &rootProvider, false, 0},
               {zel::iid::kCorvidIoAdapter, &ioAdapter, false, 0}} {}

zel::ResultCode Services::GetService(zel::InterfaceId iid, uint32_t reserved, zel::IObject** out) {
  if (out == nullptr) {
    ++protocolErrors_;
    return result::kInvalidArgument;
  }
  // Counted as a breach of protocol, but the request is still answered.
  if (reserved != 0 || *out != nullptr) ++protocolErrors_;
  *out = nullptr;
  for (Entry& entry : entries_) {
    if (entry.iid != iid) continue;
    // Counted before the withheld test, so LookupsOf includes the lookups that were refused.
    ++entry.lookups;
    if (entry.withheld) return result::kInterfaceNotSupported;
    entry.service->AddRef();
    *out = entry.service;
    return result::kNoError;
  }
  return result::kInterfaceNotSupported;
}

void Services::Withhold(zel::InterfaceId iid) {
  for (Entry& entry : entries_) {
    if (entry.iid == iid) entry.withheld = true;
  }
}

// Returns 0 both for a service never asked for and for an identifier not in the table.
uint32_t Services::LookupsOf(zel::InterfaceId iid) const {
  for (const Entry& entry : entries_) {
    if (entry.iid == iid) return entry.lookups;
  }
  return 0;
}

}  // namespace host
