#include "scenario/recording_reader.h"

namespace scenarios::parsing {

// recording VERSION
void RecordingReader::Recording(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "recording VERSION");
  if (!NothingReadYet()) state_.Fail("recording must be the first statement of the text");
  const uint32_t version = Unsigned32(args[1], "a recording format's version", state_.line);
  if (version != kRecordingVersion) {
    state_.Fail("recording format " + std::to_string(version) + " is not read here (only " +
                std::to_string(kRecordingVersion) + ")");
  }
  state_.scenario.recordingVersion = version;
  state_.block = Block::kNone;
}

bool RecordingReader::NothingReadYet() const {
  const Scenario& read = state_.scenario;
  return !read.recordingVersion && read.structures.empty() && read.messages.empty() &&
         read.subscribers.empty() && read.resolutions.empty() && !read.runLine;
}

}  // namespace scenarios::parsing
