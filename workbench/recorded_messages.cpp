/*
 * Checks that the parsed input really is a plain recording, then copies its message data over the
 * scenario's own. Both refusals come before the first assignment, so a rejected recording leaves
 * the scenario as it was.
 */
#include "workbench/recorded_messages.h"

namespace workbench {

bool ReplaceMessagesByRecording(const scenarios::Scenario& recording, bool expectRecorded,
                                scenarios::Scenario* scenario, std::string* why) {
  if (!recording.recordingVersion) {
    *why = "not a recording: its first line is not \"recording 1\"";
    return false;
  }
  if (!recording.subscribers.empty() || recording.runLine) {
    *why = "a recording holds deliveries only, no subscribers or run block";
    return false;
  }
  scenario->structures = recording.structures;
  scenario->resolutions = recording.resolutions;
  scenario->messages = recording.messages;
  for (scenarios::MessageDef& message : scenario->messages) {
    // Clears the scenario's copies; the recording itself keeps its results.
    if (!expectRecorded) message.expectedResult.reset();
  }
  return true;
}

}  // namespace workbench
