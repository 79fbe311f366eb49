// The host's trace service: grants record buffers, keeps the committed lines.
#pragma once

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/counted.h"

namespace sim {

// One committed record; level is that of the record's first reservation.
struct TraceLine {
  int32_t level;
  std::string text;
};

// One ReserveRecordBuffer call as received.
struct ReserveCall {
  int32_t level;
  uint32_t size;
  bool granted;
};

class RecordingTracer final : public Counted<zel::ITracer, zel::iid::kTracer> {
 public:
  // A null *buffer asks for a new buffer; a non-null one for growth of that buffer, which
  // always moves it and keeps its bytes. Returns 0 when granted, 1 when refused.
  uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) override;
  // Stores the line and frees the buffer.
  void ZEL_CALL CommitRecord(char* buffer, uint32_t length) override;

  // Refuses every reservation while on.
  void RefuseReservations(bool refuse);
  // Refuses only the nth reservation from now (1 = the next); 0 turns it off.
  void RefuseReservation(uint64_t nth);

  std::vector<TraceLine> Lines() const;
  std::vector<ReserveCall> ReserveCalls() const;
  // Buffers granted and not yet committed.
  int64_t OutstandingBuffers() const;

 private:
  struct Buffer {
    int32_t level;
    uint32_t size;
    std::unique_ptr<char[]> bytes;
  };

  bool GrantsNext();
  bool Grow(char** buffer, uint32_t size);
  void Create(char** buffer, int32_t level, uint32_t size);

  mutable std::mutex mutex_;
  std::unordered_map<char*, Buffer> buffers_;
  std::vector<TraceLine> lines_;
  std::vector<ReserveCall> reserveCalls_;
  bool refuseAll_ = false;
  uint64_t refuseCountdown_ = 0;
};

}  // namespace sim
