// The deliveries of a recording (hdcorvid-recorder) in place of a scenario's own messages: the
// workbench replays them, in their recorded order, to the scenario's subscribers.
#pragma once

#include <string>

#include "scenario/scenario.h"

namespace workbench {

// Puts the recording's structure types, property names and messages into scenario in place of
// its own; its subscribers stay. With expectRecorded each message keeps the result recorded
// for it (the host's, made by all of its subscribers), otherwise none is expected. False, with
// why ("LINE: reason" or a sentence), when recording is no recording.
bool ReplaceMessagesByRecording(const scenarios::Scenario& recording, bool expectRecorded,
                                scenarios::Scenario* scenario, std::string* why);

}  // namespace workbench
