#include "recorder/recording.h"

#include <string.h>

#include <new>

namespace hdcorvid_recorder {
namespace {

constexpr int32_t kTraceLevel = 300;
constexpr char kPrefix[] = "hdcorvid-recorder: ";
constexpr char kFirstLines[] =
    "recording 1\n"
    "# Deliveries a host made to hdcorvid, written by hdcorvid-recorder in the order they "
    "finished.\n";

}  // namespace

TraceLine::TraceLine(zel::IHostServices* hostServices) {
  zel::IObject* service = nullptr;
  if (hostServices != nullptr && hostServices->GetService(zel::iid::kTracer, 0, &service) >= 0 &&
      service != nullptr) {
    tracer_ = static_cast<zel::ITracer*>(service);
  }
}

TraceLine::~TraceLine() {
  if (tracer_ != nullptr) tracer_->Release();
}

void TraceLine::Write(const std::string& text) const noexcept {
  Write(text.data(), text.size());
}

// Writes the prefix and the text straight into the tracer's buffer: nothing to allocate, so
// a line can say that memory ran out.
void TraceLine::Write(const char* text, size_t length) const noexcept {
  if (tracer_ == nullptr) return;
  const size_t prefix = sizeof kPrefix - 1;
  char* buffer = nullptr;
  const uint32_t size = static_cast<uint32_t>(prefix + length);
  if (tracer_->ReserveRecordBuffer(kTraceLevel, &buffer, size) != 0 || buffer == nullptr) return;
  memcpy(buffer, kPrefix, prefix);
  memcpy(buffer + prefix, text, length);
  tracer_->CommitRecord(buffer, size);
}

void TraceLine::Write(const char* text) const noexcept {
  Write(text, strlen(text));
}

std::shared_ptr<Recording> Recording::Start(const RecordOptions& options,
                                            zel::IHostServices* hostServices) {
  auto trace = std::make_unique<TraceLine>(hostServices);
  std::string note, failure;
  std::unique_ptr<RecordingFile> file = RecordingFile::CreateNew(options.path, &note, &failure);
  if (file == nullptr) {
    trace->Write(failure + "; not recording");
    return nullptr;
  }
  if (!note.empty()) trace->Write(note);
  if (!file->Append(kFirstLines, &failure)) {
    trace->Write("cannot write " + file->path() + ": " + failure + "; not recording");
    return nullptr;
  }
  return std::make_shared<Recording>(options, std::move(trace), std::move(file));
}

void Recording::Finish(const DeliveryRecord& delivery) noexcept {
  if (!active()) return;
  try {
    Append(delivery);
  } catch (const std::bad_alloc&) {
    Stop("out of memory while writing a delivery; recording stopped");
  } catch (...) {
    Stop("a delivery could not be written; recording stopped");
  }
}

void Recording::Append(const DeliveryRecord& delivery) {
  std::lock_guard<std::mutex> writer(mutex_);
  if (!active()) return;
  std::set<uint32_t> written = written_;
  auto resolved = resolved_;
  const std::string text = delivery.Text(&written, &resolved);
  if (file_->size() + text.size() > options_.limit) {
    return Stop("the recording reached its limit of " + std::to_string(options_.limit) +
                " bytes; recording stopped");
  }
  std::string failure;
  if (!file_->Append(text, &failure)) {
    return Stop("cannot write " + file_->path() + ": " + failure + "; recording stopped");
  }
  written_ = std::move(written);
  resolved_ = std::move(resolved);
}

void Recording::Stop(const std::string& why) noexcept {
  if (!active_.exchange(false)) return;
  trace_->Write(why);
}

void Recording::Stop(const char* why) noexcept {
  if (!active_.exchange(false)) return;
  trace_->Write(why);
}

}  // namespace hdcorvid_recorder
