// The message key a module subscriber is handed: a copy at the end of a page of its own, made
// unreadable when the delivery ends, so that a subscriber reading a key it kept faults at
// once and the fault's address names the delivery the key belonged to.
#pragma once

#include <stddef.h>

#include <atomic>
#include <string>

#include "hdcorvid/plugin.h"

namespace workbench {

class KeyPages {
 public:
  KeyPages();
  KeyPages(const KeyPages&) = delete;
  KeyPages& operator=(const KeyPages&) = delete;
  ~KeyPages();

  // A readable copy of key for the delivery named delivery; null when no page could be had
  // (the caller hands out the key itself then).
  const hdcorvid::MessageKey* Lend(const hdcorvid::MessageKey& key, const std::string& delivery);
  // The delivery is over: the copy's page is made unreadable.
  void Retire(const hdcorvid::MessageKey* copy);
  // The delivery whose retired key page holds address, or null. Safe in a signal handler.
  static const char* RetiredAt(const void* address);

 private:
  unsigned char* region_ = nullptr;
  size_t pages_ = 0;
  std::atomic<size_t> next_{0};
  std::string* deliveries_ = nullptr;  // per page: the delivery it was lent to
  std::atomic<bool>* retired_ = nullptr;
};

}  // namespace workbench
