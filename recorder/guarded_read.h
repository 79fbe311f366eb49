// Copies of memory the recorder does not own (a message's structure, the texts and bytes it
// points to, descriptor tables) that fail instead of faulting when the memory is not readable.
#pragma once

#include <stddef.h>

namespace hdcorvid_recorder {

// True when all count bytes at from were copied to to; false, with to in any state, when
// some byte of them cannot be read. A count of 0 copies nothing and succeeds.
bool GuardedCopy(void* to, const void* from, size_t count);

template <class T>
bool GuardedRead(const void* from, T* value) {
  return GuardedCopy(value, from, sizeof(T));
}

}  // namespace hdcorvid_recorder
