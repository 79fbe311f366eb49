// Fuzzes the demo's scenario parser with any text: it must return a scenario whose indexes,
// paths and line numbers hold together (a message's, an action's or a run step's line begins
// with its keyword; a run block's steps in order, the plug-in made before it is used), or
// throw a ScenarioError naming a non-blank line of the input and a one-line, non-empty reason,
// the same for the text cut after that line (the first bad line decides); nothing else may
// leave it. A scenario without a run block, written back as text, reads back as one that is
// written the same again. Crashes, hangs, sanitizer reports and runaway memory are left to
// libFuzzer.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/scenario_writer.h"

namespace {

using scenarios::FieldKind;

// Stops the run where the broken rule is, so the finding's stack names it.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The reason is printed after "FILE:LINE: ": one line of UTF-8 (tabs of a quoted token allowed).
bool IsOneLineOfUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if ((lead < 0x20 && lead != '\t') || lead == 0x7f) return false;
    const size_t length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
    if (lead >= 0x80 && (lead < 0xc2 || lead > 0xf4)) return false;
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// The input's lines without their LF or CRLF ends; line n is lines[n - 1].
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines(1);
  for (char c : text) {
    if (c == '\n') {
      if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
  return lines;
}

// The first blank-separated word of a line.
std::string FirstWord(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return line.substr(first, line.find_first_of(" \t", first) - first);
}

bool IsLeaf(FieldKind kind) {
  return kind != FieldKind::kNested && kind != FieldKind::kOpaque;
}

void CheckStructures(const scenarios::Scenario& scenario) {
  const auto& structures = scenario.structures;
  for (size_t s = 0; s < structures.size(); ++s) {
    for (size_t other = 0; other < s; ++other) {
      Require(structures[other].name != structures[s].name);
      Require(structures[other].typeId != structures[s].typeId);
    }
    const auto& fields = structures[s].fields;
    for (size_t f = 0; f < fields.size(); ++f) {
      const scenarios::FieldDef& field = fields[f];
      Require(field.name.find('.') == std::string::npos);
      for (size_t other = 0; other < f; ++other) Require(fields[other].name != field.name);
      // A nested structure is one defined above, with an id of 66 or more.
      if (field.kind == FieldKind::kNested) {
        Require(field.nested < s);
        Require(field.type == structures[field.nested].typeId && field.type >= 66);
      }
      if (field.kind == FieldKind::kInline) Require(field.type == 48 && field.size <= 65536);
    }
  }
}

// A value's field indexes lead from the message's structure through nested ones to a leaf.
void CheckValue(const scenarios::Scenario& scenario, size_t structure,
                const scenarios::FieldValue& value) {
  Require(!value.fields.empty());
  for (size_t i = 0; i < value.fields.size(); ++i) {
    const auto& fields = scenario.structures[structure].fields;
    Require(value.fields[i] < fields.size());
    const scenarios::FieldDef& field = fields[value.fields[i]];
    if (i + 1 < value.fields.size()) {
      Require(field.kind == FieldKind::kNested);
      structure = field.nested;
    } else {
      Require(IsLeaf(field.kind));
      if (field.kind == FieldKind::kInline) Require(value.bytes.size() <= field.size);
    }
  }
}

// The keyword a step's line begins with.
const char* KeywordOf(scenarios::Action::Kind kind) {
  switch (kind) {
    case scenarios::Action::kReadField:
      return "read";
    case scenarios::Action::kReadPropertyById:
    case scenarios::Action::kReadPropertyByName:
      return "read-property";
    case scenarios::Action::kSetResult:
      return "result";
    case scenarios::Action::kBrowse:
      return "browse";
  }
  return "";
}

// The keyword a run block's step begins with.
const char* KeywordOf(scenarios::Step::Kind kind) {
  switch (kind) {
    case scenarios::Step::kWithout:
      return "without";
    case scenarios::Step::kFailLookup:
    case scenarios::Step::kFailAllocation:
    case scenarios::Step::kFailCorvid:
      return "fail";
    case scenarios::Step::kFactory:
      return "factory";
    case scenarios::Step::kCreate:
      return "create";
    case scenarios::Step::kCanUnload:
      return "can-unload";
    case scenarios::Step::kSecondaryMethod:
      return "secondary-method";
    case scenarios::Step::kSubscribe:
      return "subscribe";
    case scenarios::Step::kUnsubscribe:
      return "unsubscribe";
    case scenarios::Step::kReferences:
      return "references";
    case scenarios::Step::kReleaseFactory:
    case scenarios::Step::kReleasePlugin:
      return "release";
  }
  return "";
}

bool BeginsWith(const std::vector<std::string>& lines, int line, const char* keyword) {
  return line >= 1 && static_cast<size_t>(line) <= lines.size() &&
         FirstWord(lines[static_cast<size_t>(line) - 1]) == keyword;
}

// A run block holds steps, in line order, and stands in a scenario without messages. Each step
// that works on the plug-in follows the one creation expected to succeed and comes before
// its release; the subscribers it names are built-in ones.
void CheckSteps(const scenarios::Scenario& scenario, const std::vector<std::string>& lines) {
  using scenarios::Step;
  if (!scenario.runLine) {
    Require(scenario.steps.empty());
    return;
  }
  Require(BeginsWith(lines, *scenario.runLine, "run"));
  Require(!scenario.steps.empty() && scenario.messages.empty());
  int previous = *scenario.runLine;
  unsigned creations = 0;
  bool alive = false;
  for (const Step& step : scenario.steps) {
    Require(step.line > previous && BeginsWith(lines, step.line, KeywordOf(step.kind)));
    previous = step.line;
    if (step.kind == Step::kFailLookup || step.kind == Step::kFailAllocation ||
        step.kind == Step::kFailCorvid) {
      Require(step.nth >= 1);
    }
    if (step.kind == Step::kFailCorvid) Require(!step.operation.empty());
    if (step.kind == Step::kCreate) {
      Require(++creations == 1);
      Require(!step.expected || *step.expected < 0);
      alive = !step.expected;
    }
    if (step.kind == Step::kSecondaryMethod || step.kind == Step::kSubscribe ||
        step.kind == Step::kUnsubscribe || step.kind == Step::kReleasePlugin) {
      Require(alive);
    }
    if (step.kind == Step::kReleasePlugin) alive = false;
    if (step.kind == Step::kSubscribe || step.kind == Step::kUnsubscribe) {
      Require(step.subscriber < scenario.subscribers.size());
      Require(!scenario.subscribers[step.subscriber].fromModule);
    }
  }
}

// A recording names version 1 on its first non-blank line; a placed field lies past the
// structure's header and within 1 MiB.
void CheckRecording(const scenarios::Scenario& scenario, const std::vector<std::string>& lines) {
  if (scenario.recordingVersion) {
    Require(*scenario.recordingVersion == 1);
    size_t first = 0;
    while (first < lines.size() &&
           (FirstWord(lines[first]).empty() || FirstWord(lines[first])[0] == '#')) {
      ++first;
    }
    Require(first < lines.size() && FirstWord(lines[first]) == "recording");
  }
  for (const auto& structure : scenario.structures) {
    for (const auto& field : structure.fields) {
      if (field.offset) Require(*field.offset >= 2 * sizeof(void*) && *field.offset <= (1u << 20));
    }
  }
}

void CheckScenario(const scenarios::Scenario& scenario, const std::vector<std::string>& lines) {
  CheckStructures(scenario);
  CheckRecording(scenario, lines);
  for (const scenarios::MessageDef& message : scenario.messages) {
    Require(BeginsWith(lines, message.line, "message"));
    if (message.structure) {
      Require(*message.structure < scenario.structures.size());
      for (const scenarios::FieldValue& value : message.values) {
        CheckValue(scenario, *message.structure, value);
      }
    } else {
      Require(message.values.empty());
    }
    if (!message.objectNode) Require(message.properties.empty() && message.children.empty());
    for (size_t subscriber : message.idle) {
      Require(subscriber < scenario.subscribers.size());
      Require(!scenario.subscribers[subscriber].fromModule);
    }
  }
  CheckSteps(scenario, lines);
  for (size_t s = 0; s < scenario.subscribers.size(); ++s) {
    const scenarios::SubscriberDef& subscriber = scenario.subscribers[s];
    Require(!subscriber.keys.empty());
    for (size_t other = 0; other < s; ++other) {
      Require(scenario.subscribers[other].name != subscriber.name);
    }
    if (!subscriber.fromModule) Require(subscriber.mayMiss.empty() && !subscriber.mayVary);
    for (const scenarios::Action& action : subscriber.actions) {
      Require(BeginsWith(lines, action.line, KeywordOf(action.kind)));
      if (action.expected) Require(!action.expected->variant.empty());
    }
  }
}

void CheckWrittenBack(const scenarios::Scenario& scenario) {
  if (scenario.runLine) return;
  const std::string written = scenarios::WriteScenario(scenario);
  try {
    Require(scenarios::WriteScenario(scenarios::ParseScenario(written)) == written);
  } catch (const scenarios::ScenarioError&) {
    __builtin_trap();  // the text written is not one the parser reads
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitLines(text);
  try {
    const scenarios::Scenario scenario = scenarios::ParseScenario(text);
    CheckScenario(scenario, lines);
    CheckWrittenBack(scenario);
  } catch (const scenarios::ScenarioError& error) {
    Require(error.line() >= 1 && static_cast<size_t>(error.line()) <= lines.size());
    Require(!FirstWord(lines[static_cast<size_t>(error.line()) - 1]).empty());
    const std::string reason = error.what();
    Require(!reason.empty() && IsOneLineOfUtf8(reason));
    if (static_cast<size_t>(error.line()) < lines.size()) {
      size_t end = 0;
      for (int line = 0; line < error.line(); ++line) end = text.find('\n', end) + 1;
      try {
        scenarios::ParseScenario(text.substr(0, end));
        Require(false);
      } catch (const scenarios::ScenarioError& again) {
        Require(again.line() == error.line() && reason == again.what());
      } catch (...) {
        __builtin_trap();
      }
    }
  } catch (...) {
    __builtin_trap();  // any other exception would end the demo without FILE:LINE
  }
  return 0;
}
