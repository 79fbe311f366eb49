// One narrow diagnostic line composed in a buffer granted by the host's tracer.
#pragma once

#include <stdint.h>

#include "zel/interfaces.h"
#include "zel/ref_ptr.h"
#include "zel/rtl/error_handling/exceptions.h"
#include "zel/system/structured_unwind.h"

namespace hdcorvid {

namespace trace_level {
constexpr int32_t kConstructionFailure = 300;
constexpr int32_t kIoCreation = 700;
// Stands in the level position of every growth request.
constexpr int32_t kGrowthRequest = 1000;
}  // namespace trace_level

// Lives within one call: Open, appends, Commit, Close. Never throws; an inactive record
// (no tracer, or a refused buffer) writes and commits nothing.
class TraceRecord {
 public:
  TraceRecord() noexcept = default;
  TraceRecord(const TraceRecord&) = delete;
  TraceRecord& operator=(const TraceRecord&) = delete;
  ~TraceRecord() { Close(); }

  static constexpr uint32_t kInitialCapacity = 512;

  void Open(zel::ITracer* tracer, int32_t level) noexcept;
  // A null text appends "(null)".
  void Append(const char* text) noexcept;
  void Append(const char* bytes, uint32_t count) noexcept;
  // In the record's current base: decimal (signed) until SetHex, then hexadecimal (unsigned).
  void Append(int32_t value) noexcept;
  void SetHex() noexcept { hex_ = true; }
  // The display texts of exception and of its inner exceptions, joined by ";"; a text that
  // cannot be narrowed shows as "<Exception display text conversion error>". Throws what
  // building a display text throws (std::bad_cast, std::bad_alloc).
  void WriteException(const zel::Exception& exception);
  // Hands the buffer to the host; the record holds no buffer afterwards.
  void Commit() noexcept;
  // Releases the tracer; an uncommitted buffer is not handed over.
  void Close() noexcept;

  bool active() const noexcept { return buffer_ != nullptr; }
  uint32_t length() const noexcept { return length_; }

 private:
  bool Grow(uint32_t needed) noexcept;

  zel::RefPtr<zel::ITracer> tracer_;
  char* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  bool hex_ = false;
};

struct CloseTraceRecord {
  void operator()(TraceRecord& record) const noexcept { record.Close(); }
};
// A trace record held where the tracer's calls may raise a structured exception.
using GuardedTraceRecord = zel::Guard<TraceRecord, CloseTraceRecord>;

// Writes "<text><result in hex>" as one record at level 300; no tracer, no record.
void TraceResultLine(zel::IHostServices* services, const char* text, int32_t result) noexcept;

}  // namespace hdcorvid
