// The lines of a message block: the message, its structure's values, its object and the
// subscribers idle for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenario/parse_state.h"
#include "scenario/scenario.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

class MessageReader {
 public:
  explicit MessageReader(ParseState& state) : state_(state) {}

  // message CLASS ID [STRUCT]
  void Message(const std::vector<Token>& args, const std::optional<std::string>&);
  // set PATH VALUE...
  void Set(const std::vector<Token>& args, const std::optional<std::string>&);
  // object NODE
  void Object(const std::vector<Token>& args, const std::optional<std::string>&);
  // property ID BYTE...
  void Property(const std::vector<Token>& args, const std::optional<std::string>&);
  // child NODE [prepared]
  void Child(const std::vector<Token>& args, const std::optional<std::string>&);
  // expect RESULT
  void Expect(const std::vector<Token>& args, const std::optional<std::string>&);
  // idle NAME
  void Idle(const std::vector<Token>& args, const std::optional<std::string>&);

 private:
  size_t StructureNamed(const Token& token);
  // Follows the path's names from the structure to a leaf field.
  const FieldDef& Resolve(size_t structure, const std::string& path, std::vector<size_t>* fields);
  void ReadValue(const FieldDef& field, const std::vector<Token>& args, FieldValue* value);
  MessageDef& ObjectMessage(const char* keyword);

  ParseState& state_;
};

}  // namespace scenarios::parsing
