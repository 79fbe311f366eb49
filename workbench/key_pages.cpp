#include "workbench/key_pages.h"

#include <string.h>

#include <memory>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace workbench {
namespace {

// 4096 pages: a kept key is caught until as many later deliveries reused its page.
constexpr size_t kPages = 4096;

size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

bool Protect(unsigned char* page, size_t size, bool readable) {
#if defined(_WIN32)
  DWORD old;
  return VirtualProtect(page, size, readable ? PAGE_READWRITE : PAGE_NOACCESS, &old) != 0;
#else
  return mprotect(page, size, readable ? PROT_READ | PROT_WRITE : PROT_NONE) == 0;
#endif
}

// The one set of key pages of the process, for the signal handler and exception filter.
std::atomic<const KeyPages*> active{nullptr};
unsigned char* activeRegion = nullptr;
size_t activeSize = 0, activePage = 0;
const std::string* activeDeliveries = nullptr;
const std::atomic<bool>* activeRetired = nullptr;

}  // namespace

KeyPages::KeyPages() {
  const size_t page = PageSize();
#if defined(_WIN32)
  void* region = VirtualAlloc(nullptr, kPages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
  void* region =
      mmap(nullptr, kPages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) region = nullptr;
#endif
  if (region == nullptr) return;
  region_ = static_cast<unsigned char*>(region);
  pages_ = kPages;
  deliveries_ = new std::string[kPages];
  retired_ = new std::atomic<bool>[kPages];
  for (size_t i = 0; i < kPages; ++i) retired_[i].store(false);
  activeRegion = region_;
  activeSize = kPages * page;
  activePage = page;
  activeDeliveries = deliveries_;
  activeRetired = retired_;
  active.store(this);
}

KeyPages::~KeyPages() {
  if (region_ == nullptr) return;
  active.store(nullptr);
#if defined(_WIN32)
  VirtualFree(region_, 0, MEM_RELEASE);
#else
  munmap(region_, pages_ * activePage);
#endif
  delete[] deliveries_;
  delete[] retired_;
}

const hdcorvid::MessageKey* KeyPages::Lend(const hdcorvid::MessageKey& key,
                                           const std::string& delivery) {
  if (region_ == nullptr) return nullptr;
  const size_t index = next_.fetch_add(1) % pages_;
  unsigned char* page = region_ + index * activePage;
  if (retired_[index].exchange(false) && !Protect(page, activePage, true)) return nullptr;
  deliveries_[index] = delivery;
  unsigned char* at = page + activePage - sizeof key;
  memcpy(at, &key, sizeof key);
  return reinterpret_cast<const hdcorvid::MessageKey*>(at);
}

void KeyPages::Retire(const hdcorvid::MessageKey* copy) {
  if (copy == nullptr || region_ == nullptr) return;
  const size_t index =
      static_cast<size_t>(reinterpret_cast<const unsigned char*>(copy) - region_) / activePage;
  unsigned char* page = region_ + index * activePage;
  if (Protect(page, activePage, false)) retired_[index].store(true);
}

const char* KeyPages::RetiredAt(const void* address) {
  if (active.load() == nullptr) return nullptr;
  const unsigned char* at = static_cast<const unsigned char*>(address);
  if (at < activeRegion || at >= activeRegion + activeSize) return nullptr;
  const size_t index = static_cast<size_t>(at - activeRegion) / activePage;
  if (!activeRetired[index].load()) return nullptr;
  return activeDeliveries[index].c_str();
}

}  // namespace workbench
