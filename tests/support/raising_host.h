// A simulated host and Corvid whose calls raise structured exceptions where a test says:
// every call the module makes to the host, through proxies of the host services, the
// allocator, the tracer, the root provider and the IO adapter (their AddRef and Release
// included), and every Corvid operation (the sim's operation hook) counts as one foreign call.
// A call that hands something to the module raises before it takes effect; one that gives
// something back (Release, Free, CommitRecord) raises after, so that a raise never leaves
// behind what the module had already returned.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/host.h"
#include "zel/interfaces.h"

namespace testsupport {

// The code of the n-th raise of a run (from 1); a test catches kFirstRaiseCode to
// kLastRaiseCode.
constexpr uint32_t kFirstRaiseCode = 0xE0AB0201u;
constexpr uint32_t kLastRaiseCode = 0xE0AB02FFu;

class RaisingHost {
 public:
  explicit RaisingHost(sim::Host& host);
  ~RaisingHost();
  RaisingHost(const RaisingHost&) = delete;
  RaisingHost& operator=(const RaisingHost&) = delete;

  // What the module is to be given as its host services.
  zel::IHostServices* services();

  // Counting starts again at 0; the calls with these numbers (from 1) raise, in turn.
  void RaiseAt(std::vector<uint64_t> calls);
  // Counts a call of a test's own foreign object (a subscriber) as one of the host's.
  void Tick(const char* name);
  // Foreign calls made since RaiseAt, and how many of them raised.
  uint64_t calls() const;
  int raised() const;
  // The name of each call counted since RaiseAt, in order.
  std::vector<std::string> Log() const;

  // True when every proxy is back at its owner's reference; otherwise why lists the others.
  bool Balanced(std::string* why) const;

 private:
  class Proxies;
  std::unique_ptr<Proxies> proxies_;
};

}  // namespace testsupport
