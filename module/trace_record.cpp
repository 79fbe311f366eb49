#include "module/trace_record.h"

#include <string.h>

#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/string/conversion.h"

namespace hdcorvid {

void TraceRecord::Open(zel::ITracer* tracer, int32_t level) noexcept {
  Close();
  tracer_ = zel::RefPtr<zel::ITracer>::Share(tracer);
  buffer_ = nullptr;
  capacity_ = kInitialCapacity;
  length_ = 0;
  hex_ = false;
  if (tracer == nullptr) return;
  if (tracer->ReserveRecordBuffer(level, &buffer_, capacity_) != 0) buffer_ = nullptr;
}

void TraceRecord::Append(const char* text) noexcept {
  if (text == nullptr) text = "(null)";
  Append(text, static_cast<uint32_t>(strlen(text)));
}

// Growth: the larger of twice the capacity and what is needed (doubling clamped to 32
// bits). A refused growth drops the text so far.
bool TraceRecord::Grow(uint32_t needed) noexcept {
  uint32_t doubled = capacity_ > UINT32_MAX / 2 ? UINT32_MAX : capacity_ * 2;
  // From a capacity of 512, a need of 600 asks for 1024 and a need of 3000 asks for 3000.
  uint32_t capacity = doubled > needed ? doubled : needed;
  if (tracer_->ReserveRecordBuffer(trace_level::kGrowthRequest, &buffer_, capacity) == 0) {
    capacity_ = capacity;
    return true;
  }
  capacity_ = 0;
  length_ = 0;
  return needed <= capacity_;
}

void TraceRecord::Append(const char* bytes, uint32_t count) noexcept {
  if (buffer_ == nullptr || tracer_.get() == nullptr) return;
  // Keeps the sum below from wrapping, which would make an oversized append seem to fit.
  if (count > UINT32_MAX - length_) return;
  uint32_t needed = length_ + count;
  if (needed > capacity_ && !Grow(needed)) return;
  if (buffer_ == nullptr || length_ + count > capacity_) return;
  memcpy(buffer_ + length_, bytes, count);
  length_ += count;
}

void TraceRecord::Append(int32_t value) noexcept {
  // The longest text, -2147483648, takes 11 characters.
  char digits[12];
  char* end = digits + sizeof digits;
  char* start = end;
  uint32_t magnitude = static_cast<uint32_t>(value);
  bool negative = !hex_ && value < 0;
  // Unsigned negation also covers INT32_MIN, whose magnitude 2147483648 does not fit in int32_t.
  if (negative) magnitude = 0u - magnitude;
  uint32_t base = hex_ ? 16 : 10;
  // Digits are stored from the end backwards; the body runs at least once, so 0 gives "0".
  do {
    *--start = "0123456789abcdef"[magnitude % base];
    magnitude /= base;
  } while (magnitude != 0);
  if (negative) *--start = '-';
  Append(start, static_cast<uint32_t>(end - start));
}

void TraceRecord::WriteException(const zel::Exception& exception) {
  static const char kConversionError[] = "<Exception display text conversion error>";
  for (const zel::Exception* link = &exception; link != nullptr; link = link->inner()) {
    zel::wstring_t display = zel::GetDisplayText(*link);
    zel::string_t narrow;
    if (zel::Failed(zel::WideToNarrow(display.data(), display.data() + display.size(), narrow))) {
      Append(kConversionError);
    } else {
      Append(narrow.data(), narrow.size());
    }
    if (link->inner() != nullptr) Append(";");
  }
}

void TraceRecord::Commit() noexcept {
  if (tracer_.get() == nullptr || buffer_ == nullptr) return;
  tracer_->CommitRecord(buffer_, length_);
  // Keeps later appends out of memory the host has taken back and makes a second Commit do
  // nothing.
  buffer_ = nullptr;
}

void TraceRecord::Close() noexcept {
  tracer_.Reset();
  buffer_ = nullptr;
}

void TraceResultLine(zel::IHostServices* services, const char* text, int32_t result) noexcept {
  zel::GuardedRef<zel::ITracer> tracer(std::in_place);
  if (services == nullptr ||
      zel::Failed(zel::GetService(services, zel::iid::kTracer, &tracer.held()))) {
    return;
  }
  GuardedTraceRecord record(std::in_place);
  record.held().Open(tracer.held().get(), trace_level::kConstructionFailure);
  record.held().Append(text);
  record.held().SetHex();
  record.held().Append(result);
  record.held().Commit();
}

}  // namespace hdcorvid
