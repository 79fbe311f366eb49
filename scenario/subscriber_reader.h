// The lines of a subscriber block: the subscriber, its keys and, for a built-in one, what it
// does with each message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenario/parse_state.h"
#include "scenario/scenario.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

class SubscriberReader {
 public:
  explicit SubscriberReader(ParseState& state) : state_(state) {}

  // subscriber NAME [module]
  void Subscriber(const std::vector<Token>& args, const std::optional<std::string>&);
  // subscribe CLASS ID [CLASS ID...]
  void Subscribe(const std::vector<Token>& args, const std::optional<std::string>&);
  // may-miss PATH-OR-NAME... and may-vary, under a module subscriber
  void ModuleDeclaration(const std::vector<Token>& args, const std::optional<std::string>&);
  void SubscriberAction(const std::vector<Token>& args,
                        const std::optional<std::string>& expectation);

 private:
  ParseState& state_;
};

}  // namespace scenarios::parsing
