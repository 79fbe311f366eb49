// Generated deliveries (--fuzz N): messages the author did not write, made from each message of
// the author's scenario, so that a subscriber clean on the scenario meets what real messages
// may hold. Every variant is made from the scenario model alone:
//   - each field of the message's structure, at each level of nesting, missing (the message
//     gets a structure type of its own without it), and each leaf of another leaf type;
//   - each leaf at the edges of its type: 0, -1 and the extremes of an integer (INT32_MIN,
//     INT64_MIN, ...), an empty, a 64 KiB and a text with embedded NULs and a lone surrogate,
//     a byte sequence of count 0 and of 100,000 bytes;
//   - the message without data, without its message object, with its context properties
//     missing, empty or of 64 KiB each, with no children and with many;
//   - the keys a subscriber subscribed to that the scenario never sends, and an id of each
//     subscribed class that nobody subscribed to;
// in that order, the keys first, message by message, cut at the count asked for; then, up to
// the count, variants of those with one more leaf set to an edge value, chosen by the run's
// seed. The same scenario, seed and count give the same deliveries, byte
// for byte.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace workbench {

struct GeneratedMessage {
  scenarios::MessageDef message;
  std::optional<size_t> from;  // the index of the author's message it was made from
  std::string what;            // "field Header.count missing", "no message object", ...
};

// The scenario's structures and subscribers with the generated messages; the structure types
// the variants need come after the author's, with type ids of their own. The expectations of
// the author (a message's expect, a built-in step's "->") are left out: they are written for
// the author's messages.
struct GeneratedScenario {
  scenarios::Scenario scenario;
  std::vector<GeneratedMessage> generated;
};

// Batch 0 holds the variants above and combinations up to count; each later batch (a run
// under a time budget makes batches until it is spent) holds count combinations of its own.
GeneratedScenario GenerateDeliveries(const scenarios::Scenario& authored, uint64_t seed,
                                     unsigned count, unsigned batch = 0);

// The author's messages first, then the generated ones, with a comment naming each generated
// one's variant: the text a --fuzz run delivers and whose lines its PROBLEM lines name.
std::string WriteGenerated(const scenarios::Scenario& authored, const GeneratedScenario& made);

}  // namespace workbench
