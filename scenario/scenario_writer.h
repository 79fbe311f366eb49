// A scenario written back as text in the format ParseScenario reads (docs/scenario-format.md):
// the structure types, the resolve answers, the subscribers and the messages. Parsing the text
// gives the same scenario again, but for the line numbers and the paths as written (each path
// is written by its field names). A run block is not written: the texts written are for the
// workbench, which refuses one.
#pragma once

#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace scenarios {

// comments[i], when there is one and it is not empty, is written as a comment line above
// message i.
std::string WriteScenario(const Scenario& scenario, const std::vector<std::string>& comments = {});

// A word as the format reads it: as it is when it can stand alone, else quoted with escapes.
std::string WrittenToken(const Text16& text);
std::string WrittenToken(const std::string& ascii);

}  // namespace scenarios
