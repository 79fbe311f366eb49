/*
 * Creates and opens the shared marker page on Windows and on POSIX systems, and lets delivery
 * threads write their state into it. One side calls Create and passes the name on; the other calls
 * Open with it and registers the page through SetChildPage. From then on each MarkedCall finds its
 * slot by thread number, fills it and remembers it for its own thread, which CurrentCallSlot reads
 * back. Without a registered page MarkedCall does nothing.
 */
#include "workbench/child_marker.h"

#include <stdio.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#endif

namespace workbench {
namespace {

constexpr uint32_t kMagic = 0x4b52414du;  // "MARK"
MarkerPage* childPage = nullptr;
thread_local MarkerSlot* currentSlot = nullptr;

uint32_t ThisThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

// The process id keeps names of concurrent processes apart, the serial those of several pages made
// by one process.
std::string NewName() {
  static unsigned serial = 0;
  char name[96];
#if defined(_WIN32)
  snprintf(name, sizeof name, "Local\\hdcorvid-workbench-%lu-%u", GetCurrentProcessId(), ++serial);
#else
  snprintf(name, sizeof name, "/hdcorvid-workbench-%d-%u", static_cast<int>(getpid()), ++serial);
#endif
  return name;
}

}  // namespace

uint32_t SteadyMilliseconds() {
#if defined(_WIN32)
  return GetTickCount();
#else
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Computed in 64 bits and then cut to 32, which gives the wrap: 5 s and 250000000 ns become
  // 5250.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
#endif
}

#if defined(_WIN32)

std::unique_ptr<MarkerMapping> MarkerMapping::Create(std::string* name) {
  *name = NewName();
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(MarkerPage), name->c_str());
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MarkerPage));
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  auto* page = static_cast<MarkerPage*>(view);
  memset(view, 0, sizeof(MarkerPage));
  page->magic = kMagic;
  // Zero is a valid round number, so "none" has to be stored explicitly as -1 in the zeroed page.
  page->round.store(-1);
  page->lastRound.store(-1);
  return std::unique_ptr<MarkerMapping>(new MarkerMapping(page, mapping, *name, true));
}

std::unique_ptr<MarkerMapping> MarkerMapping::Open(const std::string& name) {
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (mapping == nullptr) return nullptr;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(MarkerPage));
  // A mapping without the magic was not set up by Create; it is released again and reported as not
  // opened.
  if (view == nullptr || static_cast<MarkerPage*>(view)->magic != kMagic) {
    if (view != nullptr) UnmapViewOfFile(view);
    CloseHandle(mapping);
    return nullptr;
  }
  return std::unique_ptr<MarkerMapping>(
      new MarkerMapping(static_cast<MarkerPage*>(view), mapping, name, false));
}

MarkerMapping::~MarkerMapping() {
  UnmapViewOfFile(page_);
  CloseHandle(static_cast<HANDLE>(handle_));
}

#else

std::unique_ptr<MarkerMapping> MarkerMapping::Create(std::string* name) {
  *name = NewName();
  // O_EXCL makes a name already in use a failure rather than a page shared with someone else.
  const int file = shm_open(name->c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
  if (file < 0) return nullptr;
  void* view = MAP_FAILED;
  // A new shared memory object has size 0, and touching a mapping beyond its end raises SIGBUS.
  // Growing it also fills it with zeros, so no memset is needed here.
  if (ftruncate(file, sizeof(MarkerPage)) == 0) {
    view = mmap(nullptr, sizeof(MarkerPage), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  }
  // The mapping stays valid after its descriptor is closed.
  close(file);
  if (view == MAP_FAILED) {
    shm_unlink(name->c_str());
    return nullptr;
  }
  auto* page = static_cast<MarkerPage*>(view);
  page->magic = kMagic;
  page->round.store(-1);
  page->lastRound.store(-1);
  return std::unique_ptr<MarkerMapping>(new MarkerMapping(page, nullptr, *name, true));
}

std::unique_ptr<MarkerMapping> MarkerMapping::Open(const std::string& name) {
  const int file = shm_open(name.c_str(), O_RDWR, 0600);
  if (file < 0) return nullptr;
  void* view = mmap(nullptr, sizeof(MarkerPage), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  close(file);
  if (view == MAP_FAILED) return nullptr;
  if (static_cast<MarkerPage*>(view)->magic != kMagic) {
    munmap(view, sizeof(MarkerPage));
    return nullptr;
  }
  return std::unique_ptr<MarkerMapping>(
      new MarkerMapping(static_cast<MarkerPage*>(view), nullptr, name, false));
}

MarkerMapping::~MarkerMapping() {
  munmap(page_, sizeof(MarkerPage));
  // The name outlives the processes until it is unlinked. That is left to the creator, so a child
  // that ends does not take the name away.
  if (owner_) shm_unlink(name_.c_str());
}

#endif

MarkerPage* ChildPage() {
  return childPage;
}

void SetChildPage(MarkerPage* page) {
  childPage = page;
}

// The slot is null outside a child and for thread numbers from kMarkerSlots on; both the
// constructor and the destructor then leave at once.
MarkedCall::MarkedCall(unsigned thread, const std::string& who)
    : slot_(childPage != nullptr && thread < kMarkerSlots ? &childPage->slots[thread] : nullptr) {
  if (slot_ == nullptr) return;
  slot_->threadId = ThisThreadId();
  WriteField(slot_->who, who);
  slot_->sinceMs.store(SteadyMilliseconds());
  // Stored after the other fields, so a reader that sees 1 finds the thread id, name and start
  // time of this call already written.
  slot_->inCall.store(1);
  currentSlot = slot_;
}

MarkedCall::~MarkedCall() {
  if (slot_ == nullptr) return;
  // Just the flag is cleared; the name and start time of the finished call stay in the slot until
  // the next one overwrites them.
  slot_->inCall.store(0);
  currentSlot = nullptr;
}

MarkerSlot* CurrentCallSlot() {
  return currentSlot;
}

}  // namespace workbench
