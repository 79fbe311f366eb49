// What the readers of a scenario's lines share: the scenario read so far, the block the
// current line stands under, its number, and the checks and look-ups of more than one reader.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

enum class Block { kNone, kStruct, kMessage, kSubscriber, kRun };

inline constexpr char kMessagesAndRun[] =
    "a scenario has messages or a run block, not both: the run block's steps take the place "
    "of the run that delivers the messages";

struct ParseState {
  [[noreturn]] void Fail(const std::string& message) const { parsing::Fail(line, message); }
  void Count(const std::vector<Token>& args, size_t least, size_t most, const char* form);
  // The (CLASS, ID) pairs from args[first] on; a key appears once.
  void AddKeys(const std::vector<Token>& args, size_t first, std::vector<MessageKeyDef>* keys);
  // The built-in subscriber named by token, defined above; keyword says what wants it.
  size_t BuiltinSubscriber(const Token& token, const std::string& keyword);

  Scenario scenario;
  Block block = Block::kNone;
  int line = 0;
};

}  // namespace scenarios::parsing
