/*
 * Grants trace buffers and turns them into stored lines when they are committed. A buffer is known
 * by its address, which is its key in buffers_ from the grant until the commit or a move to a
 * larger block. Reservations can be refused on demand, and each one is logged with its outcome.
 * The private helpers rely on the public methods to hold the mutex.
 */
#include "sim/tracer.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace sim {

uint32_t ZEL_CALL RecordingTracer::ReserveRecordBuffer(int32_t level, char** buffer,
                                                       uint32_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Asked first, so that a call with a bad pointer also counts towards the refusal countdown.
  bool granted = GrantsNext();
  if (buffer == nullptr) {
    RecordError("ReserveRecordBuffer with a null buffer pointer");
    granted = false;
  } else if (granted && *buffer != nullptr) {
    // A refused growth leaves the old buffer and the caller's pointer as they were, so that buffer
    // still has to be committed.
    granted = Grow(buffer, size);
  } else if (granted) {
    Create(buffer, level, size);
  }
  reserveCalls_.push_back(ReserveCall{level, size, granted});
  return granted ? 0 : 1;
}

void ZEL_CALL RecordingTracer::CommitRecord(char* buffer, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = buffers_.find(buffer);
  if (found == buffers_.end()) {
    RecordError("CommitRecord of a buffer not granted");
    return;
  }
  // An excessive length is recorded and cut to the granted size, so the copy below stays inside
  // the block.
  if (length > found->second.size) {
    RecordError("CommitRecord length " + std::to_string(length) + " beyond the buffer's " +
                std::to_string(found->second.size) + " bytes");
    length = found->second.size;
  }
  // The text is copied before erase frees the buffer. The explicit length keeps zero bytes within
  // it.
  lines_.push_back(TraceLine{found->second.level, std::string(buffer, length)});
  buffers_.erase(found);
}

// Called with mutex_ held.
bool RecordingTracer::GrantsNext() {
  // With the countdown at 2, the next call is granted and the one after refused. At 0 the short
  // circuit stops the decrement, so it cannot wrap. It also runs down while refuseAll_ is on.
  bool refusedThisOne = refuseCountdown_ != 0 && --refuseCountdown_ == 0;
  return !refuseAll_ && !refusedThisOne;
}

// Called with mutex_ held. Moves the buffer to a new block of size bytes.
bool RecordingTracer::Grow(char** buffer, uint32_t size) {
  auto found = buffers_.find(*buffer);
  if (found == buffers_.end()) {
    RecordError("ReserveRecordBuffer growth of a buffer not granted");
    return false;
  }
  // Keeps the level of the first reservation. A size of 0 gets a one-byte block but is stored as
  // 0, so committing any text to it is an error.
  Buffer grown{found->second.level, size, std::make_unique<char[]>(std::max<uint32_t>(size, 1))};
  // Growing from 64 to 128 bytes copies 64; a smaller new size copies only what fits.
  memcpy(grown.bytes.get(), found->second.bytes.get(), std::min(size, found->second.size));
  // Frees the old block, so copies of the old pointer are invalid from here.
  buffers_.erase(found);
  *buffer = grown.bytes.get();
  buffers_.emplace(*buffer, std::move(grown));
  return true;
}

// Called with mutex_ held.
void RecordingTracer::Create(char** buffer, int32_t level, uint32_t size) {
  Buffer created{level, size, std::make_unique<char[]>(std::max<uint32_t>(size, 1))};
  *buffer = created.bytes.get();
  // Moving the record keeps the block's address, so the key still matches.
  buffers_.emplace(*buffer, std::move(created));
}

void RecordingTracer::RefuseReservations(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseAll_ = refuse;
}

void RecordingTracer::RefuseReservation(uint64_t nth) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces a refusal still pending.
  refuseCountdown_ = nth;
}

std::vector<TraceLine> RecordingTracer::Lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<ReserveCall> RecordingTracer::ReserveCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reserveCalls_;
}

int64_t RecordingTracer::OutstandingBuffers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int64_t>(buffers_.size());
}

}  // namespace sim
