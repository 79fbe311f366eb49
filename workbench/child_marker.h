// The page a child process of the workbench shares with its supervisor: which round of
// deliveries it is making, which delivery threads are inside a subscriber's ProcessMessage and
// for whom, and, when a handler of its own saw the fault, what ended it. The supervisor reads
// it after the child ended: exit codes cannot tell (a stack overflow and an ExitProcess(0)
// inside a delivery both end with 0).
//
// Only plain words and lock-free 32-bit atomics live in the page: the child may die at any
// instruction, and the supervisor reads the page as the child left it.
#pragma once

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

namespace workbench {

constexpr unsigned kMarkerSlots = 64;  // one per delivery thread (--threads at most 64)

struct MarkerSlot {
  std::atomic<uint32_t> inCall;   // 1 while the thread is inside a subscriber's ProcessMessage
  std::atomic<uint32_t> sinceMs;  // when that call began (SteadyMilliseconds)
  uint32_t threadId;              // the operating system's id of the thread
  char who[192];                  // "NAME, the delivery of line L (C, I)..."
};

struct MarkerPage {
  uint32_t magic;
  uint32_t timeoutMs;
  std::atomic<uint32_t> finished;        // the child reached its end and wrote exitStatus
  std::atomic<int32_t> exitStatus;       // its exit status: 0, 1 or 2
  std::atomic<uint32_t> problems;        // its PROBLEM lines
  std::atomic<uint32_t> reported;        // a handler of the child's printed its PROBLEM line
  std::atomic<uint32_t> deliveriesOver;  // the run is past its last delivery
  std::atomic<int32_t> round;            // the round being delivered; -1 between rounds
  std::atomic<int32_t> lastRound;        // the last round begun; -1 before the first
  std::atomic<uint32_t> faultThread;     // the id of the thread that faulted, 0 when unknown
  std::atomic<uint32_t> walking;         // walks of frames under way (stack_frames.h)
  std::atomic<uint32_t> walkStartedMs;   // when the last walk began (SteadyMilliseconds)
  std::atomic<uint32_t> walkEndedMs;     // when the last walk ended
  char roundWords[160];                  // "the deliveries of line L (C, I), repeat R"
  char phase[160];                       // what the run was doing (SetRunPhase)
  char cause[512];    // what ended the child, when it knew: "abort() was called", ...
  char frames[6144];  // the frames of the faulting thread, one per line
  MarkerSlot slots[kMarkerSlots];
};

// Milliseconds of a clock every process of the machine shares.
uint32_t SteadyMilliseconds();  // wraps after 49 days: compare differences only

// A marker page mapped into this process; the supervisor creates it, the child opens it by
// the name on its command line.
class MarkerMapping {
 public:
  static std::unique_ptr<MarkerMapping> Create(std::string* name);
  static std::unique_ptr<MarkerMapping> Open(const std::string& name);
  MarkerMapping(const MarkerMapping&) = delete;
  MarkerMapping& operator=(const MarkerMapping&) = delete;
  ~MarkerMapping();

  MarkerPage& page() const { return *page_; }

 private:
  MarkerMapping(MarkerPage* page, void* handle, std::string name, bool owner)
      : page_(page), handle_(handle), name_(std::move(name)), owner_(owner) {}

  MarkerPage* page_;
  void* handle_;
  std::string name_;
  bool owner_;
};

// The page of this process when it is a child of the workbench's supervisor; null otherwise.
MarkerPage* ChildPage();
void SetChildPage(MarkerPage* page);

// Copies text into a field of the page, cut to fit and ended with a zero.
template <size_t N>
void WriteField(char (&field)[N], const std::string& text) {
  const size_t length = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < length; ++i) field[i] = text[i];
  field[length] = '\0';
}

// Marks the calling delivery thread as inside a subscriber's call for the object's life; does
// nothing outside a child.
class MarkedCall {
 public:
  MarkedCall(unsigned thread, const std::string& who);
  MarkedCall(const MarkedCall&) = delete;
  MarkedCall& operator=(const MarkedCall&) = delete;
  ~MarkedCall();

 private:
  MarkerSlot* slot_;
};

// The marker slot of the calling thread while it is inside a marked call; null otherwise.
MarkerSlot* CurrentCallSlot();

}  // namespace workbench
