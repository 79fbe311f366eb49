// The lines of a struct block: a structure type and its fields.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenario/parse_state.h"
#include "scenario/scenario.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

class StructureReader {
 public:
  explicit StructureReader(ParseState& state) : state_(state) {}

  // struct NAME TYPE-ID
  void Struct(const std::vector<Token>& args, const std::optional<std::string>&);
  // field NAME TYPE [seq] [at OFFSET]
  void Field(const std::vector<Token>& args, const std::optional<std::string>&);

 private:
  void Placement(const std::vector<Token>& args, size_t at, FieldDef* field);
  void FieldType(const Token& token, FieldDef* field);
  void TypeCode(uint32_t code, FieldDef* field);
  void Nested(size_t index, FieldDef* field);

  ParseState& state_;
};

}  // namespace scenarios::parsing
