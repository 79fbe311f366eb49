// One plug-in's recording: its file, the one writer that appends each delivery whole, and the
// host's tracer that hears about every failure. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "recorder/delivery_record.h"
#include "recorder/options.h"
#include "recorder/recording_file.h"
#include "zel/interfaces.h"

namespace hdcorvid_recorder {

// The host's tracer, or nothing when it has none; lines are "hdcorvid-recorder: ...".
class TraceLine {
 public:
  explicit TraceLine(zel::IHostServices* hostServices);
  ~TraceLine();
  TraceLine(const TraceLine&) = delete;
  TraceLine& operator=(const TraceLine&) = delete;

  // Each writes one line, or nothing when the host has no tracer or gives no buffer.
  void Write(const std::string& text) const noexcept;
  void Write(const char* text) const noexcept;
  void Write(const char* text, size_t length) const noexcept;

 private:
  zel::ITracer* tracer_ = nullptr;  // one reference, released at the end
};

class Recording {
 public:
  // Creates the file and writes its first line; null when that fails (said in a trace line).
  static std::shared_ptr<Recording> Start(const RecordOptions& options,
                                          zel::IHostServices* hostServices);
  Recording(const RecordOptions& options, std::unique_ptr<TraceLine> trace,
            std::unique_ptr<RecordingFile> file)
      : options_(options), trace_(std::move(trace)), file_(std::move(file)) {}

  bool active() const { return active_.load(std::memory_order_acquire); }
  const RecordOptions& options() const { return options_; }

  // Appends the delivery's text, after every delivery that finished before it. A failure or
  // the limit stops the recording.
  void Finish(const DeliveryRecord& delivery) noexcept;
  // Stops recording with one trace line saying why; later calls say nothing.
  void Stop(const std::string& why) noexcept;
  void Stop(const char* why) noexcept;  // allocates nothing: for running out of memory

 private:
  void Append(const DeliveryRecord& delivery);

  const RecordOptions options_;
  std::unique_ptr<TraceLine> trace_;
  std::atomic<bool> active_{true};
  std::mutex mutex_;  // the writer: one delivery's text at a time
  std::unique_ptr<RecordingFile> file_;
  std::set<uint32_t> written_;  // type ids whose struct block the file holds
  std::set<std::pair<std::u16string, uint32_t>> resolved_;
};

}  // namespace hdcorvid_recorder
