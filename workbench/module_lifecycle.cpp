#include "workbench/module_lifecycle.h"

#include <stdio.h>

#include <string>

#include <chrono>
#include <thread>
#include <vector>

#include "scenario/report.h"
#include "workbench/run_record.h"

#if defined(_WIN32)
#include <windows.h>
// after windows.h
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#endif

namespace workbench {
namespace {

// How long a thread of the module may take to end after its last subscriber's Release.
constexpr auto kThreadGrace = std::chrono::milliseconds(1000);

#if defined(_WIN32)

// Handle values are multiples of 4, given out from the lowest free one: the count stops this
// many values past the last valid one (each GetHandleInformation is a call into the
// wineserver under wine, about 40 us).
constexpr uintptr_t kPastLastHandle = 0x1000;

size_t CountHandles() {
  size_t count = 0;
  for (uintptr_t value = 4, last = 0; value < last + kPastLastHandle; value += 4) {
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
    ++count;
    last = value;
  }
  return count;
}

uint64_t BusyHeapBytes() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  uint64_t busy = 0;
  for (HANDLE heap : heaps) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) busy += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return busy;
}

std::set<uint32_t> Threads() {
  std::set<uint32_t> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  const DWORD process = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process) threads.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return threads;
}

const char* const kHandleWords = "handle(s)";

#else

size_t CountEntries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return count;
}

size_t CountHandles() {
  return CountEntries("/proc/self/fd") - 1;  // less the one the count itself opened
}

// Not compared on Linux: glibc's malloc counts the blocks in each thread's cache as busy, and
// its dlopen keeps some bookkeeping of each load (measured: 128 to 320 bytes and hundreds more
// from run to run with a clean module), more noise than a finding could stand out from.
uint64_t BusyHeapBytes() {
  return 0;
}

std::set<uint32_t> Threads() {
  std::set<uint32_t> threads;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') threads.insert(static_cast<uint32_t>(atol(entry->d_name)));
    }
    closedir(dir);
  }
  return threads;
}

const char* const kHandleWords = "file descriptor(s)";

#endif

size_t NewThreads(const std::set<uint32_t>& before) {
  size_t count = 0;
  for (uint32_t thread : Threads()) count += before.count(thread) == 0 ? 1 : 0;
  return count;
}

}  // namespace

ProcessCounts TakeProcessCounts() {
  return {CountHandles(), BusyHeapBytes(), Threads()};
}

namespace {

// Handles the system closes on its own time (a thread's, an apartment's) may still be open
// just after the free: counted again for a while before more than expected count.
ProcessCounts SettledCounts(size_t expectedHandles) {
  ProcessCounts counts = TakeProcessCounts();
  for (int again = 0; again < 10 && counts.handles > expectedHandles; ++again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counts.handles = CountHandles();
  }
  return counts;
}

}  // namespace

bool StillLoaded(const std::string& file) {
#if defined(_WIN32)
  return GetModuleHandleA(file.c_str()) != nullptr;
#else
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
#endif
}

void ModuleLifecycle::BareLoadBegins() {
  if (!compareHandles_) {
    printf(
        "The %s are compared with --threads 1 only: with several threads the workbench's "
        "own count grows now and then with how its threads met\n",
        kHandleWords);
  }
  before_.threads.clear();
  before_ = TakeProcessCounts();
}

void ModuleLifecycle::BareLoadEnded() {
  before_.threads.clear();
  const ProcessCounts after = TakeProcessCounts();
  bareHandles_ = after.handles > before_.handles ? after.handles - before_.handles : 0;
  bareHeapBytes_ = after.heapBytes > before_.heapBytes ? after.heapBytes - before_.heapBytes : 0;
  if (bareHandles_ == 0 && bareHeapBytes_ == 0) return;
  const std::string handlesToo =
      bareHandles_ == 0 ? ""
                        : std::string(", its ") + kHandleWords +
                              " not at all: what such a runtime leaves varies with the threads "
                              "that called it (measured: one more now and then)";
  printf(
      "A load and free of the subscriber module with nothing made left %u %s and %s busy heap "
      "byte(s) behind: its runtime's own (a mingw -static module using winpthreads does so), "
      "which a host that reloads it sees grow each time; each cycle's heap is compared beside "
      "it%s\n",
      static_cast<unsigned>(bareHandles_), kHandleWords, std::to_string(bareHeapBytes_).c_str(),
      handlesToo.c_str());
}

void ModuleLifecycle::CycleBegins(unsigned cycle) {
  cycle_ = cycle;
  before_.threads.clear();
  before_ = TakeProcessCounts();
}

bool ModuleLifecycle::ThreadsEnded() {
  const auto until = std::chrono::steady_clock::now() + kThreadGrace;
  size_t running = NewThreads(before_.threads);
  while (running != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = NewThreads(before_.threads);
  }
  if (running == 0) return true;
  TagNextFinding("", kLifecycleCase);
  scenarios::Expect(
      false, "cycle " + std::to_string(cycle_) + " of " + std::to_string(cycles_) + ": " +
                 std::to_string(running) +
                 " thread(s) begun since the subscriber module was loaded were still running " +
                 std::to_string(kThreadGrace.count()) +
                 " ms after its last subscriber was released: freeing the module would take "
                 "the code they run from under them, which ends the process; end and join "
                 "every thread of the module by the last Release; the workbench keeps the "
                 "module loaded");
  return false;
}

void ModuleLifecycle::CycleEnded(const std::string& file, bool freed) {
  const std::string cycle =
      "cycle " + std::to_string(cycle_) + " of " + std::to_string(cycles_) + ": ";
  if (!freed) {
    printf("The subscriber module stays loaded: what it counts is not compared.\n");
    return;
  }
  if (StillLoaded(file)) {
    TagNextFinding("", kLifecycleCase);
    scenarios::Expect(false,
                      cycle +
                          "the subscriber module was still in the process after it was "
                          "freed: something of its own holds it (a LoadLibrary or "
                          "dlopen of itself never undone, a pinned module handle): give back "
                          "every reference it takes to its own module");
    return;
  }
  before_.threads.clear();  // counted while the heap is, not mine
  const ProcessCounts after = SettledCounts(before_.handles);
  printf("After the free: %u %s (%u before the load)", static_cast<unsigned>(after.handles),
         kHandleWords, static_cast<unsigned>(before_.handles));
#if defined(_WIN32)
  printf(", %s busy heap bytes (%s before)", std::to_string(after.heapBytes).c_str(),
         std::to_string(before_.heapBytes).c_str());
#endif
  puts("");
  const size_t handles = before_.handles + bareHandles_;
  const uint64_t heapBytes = before_.heapBytes + bareHeapBytes_;
  if (cycle_ < 2) return;
  if (compareHandles_ && bareHandles_ == 0 && after.handles > handles) {
    TagNextFinding("", kLifecycleCase);
    scenarios::Expect(false, cycle + std::to_string(after.handles - handles) + " " + kHandleWords +
                                 " more in the process after the subscriber module was freed "
                                 "than before it was loaded: close every handle it opens");
  }
  if (after.heapBytes > heapBytes) {
    TagNextFinding("", kLifecycleCase);
    scenarios::Expect(false, cycle + std::to_string(after.heapBytes - heapBytes) +
                                 " busy heap byte(s) more in the process after the subscriber "
                                 "module was freed than before it was loaded: free what it "
                                 "allocates by the time it is freed");
  }
}

}  // namespace workbench
