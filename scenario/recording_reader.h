// The first line of a recording of a host's deliveries: the version of its format.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenario/parse_state.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

// The one version of the recording format this parser reads.
inline constexpr uint32_t kRecordingVersion = 1;

class RecordingReader {
 public:
  explicit RecordingReader(ParseState& state) : state_(state) {}

  // recording VERSION
  void Recording(const std::vector<Token>& args, const std::optional<std::string>&);

 private:
  bool NothingReadYet() const;

  ParseState& state_;
};

}  // namespace scenarios::parsing
