#include "scenario/scenario.h"

#include <stddef.h>

#include <algorithm>
#include <map>
#include <set>

namespace scenarios {
namespace {

constexpr uint32_t kSequenceFlag = 0x20;
constexpr uint32_t kFirstNestedType = 66;
constexpr uint32_t kMaxInlineSize = 65536;

// One token of a line: a word, or a quoted string with its escapes decoded.
struct Token {
  std::string written;  // as it stands in the line, quotes included
  Text16 text;          // the characters it means, UTF-16
  bool quoted;
};

struct Line {
  int number;
  std::vector<Token> tokens;
  std::optional<std::string> expectation;  // what follows "->", trimmed
};

[[noreturn]] void Fail(int line, const std::string& message) {
  throw ScenarioError(line, message);
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t';
}

// Decodes one UTF-8 sequence at text[at]; rejects overlong forms, surrogates and values
// past U+10FFFF.
bool DecodeUtf8(const std::string& text, size_t* at, uint32_t* codePoint) {
  const unsigned char lead = static_cast<unsigned char>(text[*at]);
  int extra = 0;
  uint32_t value = 0, minimum = 0;
  if (lead < 0x80) {
    ++*at;
    *codePoint = lead;
    return true;
  } else if ((lead & 0xe0) == 0xc0) {
    extra = 1, value = lead & 0x1f, minimum = 0x80;
  } else if ((lead & 0xf0) == 0xe0) {
    extra = 2, value = lead & 0x0f, minimum = 0x800;
  } else if ((lead & 0xf8) == 0xf0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return false;
  }
  if (text.size() - *at <= static_cast<size_t>(extra)) return false;
  for (int i = 1; i <= extra; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[*at + i]);
    if ((next & 0xc0) != 0x80) return false;
    value = (value << 6) | (next & 0x3f);
  }
  if (value < minimum || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
  *at += static_cast<size_t>(extra) + 1;
  *codePoint = value;
  return true;
}

void AppendUtf16(uint32_t codePoint, Text16* text) {
  if (codePoint < 0x10000) {
    text->push_back(static_cast<zel::char16>(codePoint));
    return;
  }
  codePoint -= 0x10000;
  text->push_back(static_cast<zel::char16>(0xd800 + (codePoint >> 10)));
  text->push_back(static_cast<zel::char16>(0xdc00 + (codePoint & 0x3ff)));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// digits hexadecimal digits at text[at]; -1 when they are not there.
long ReadHexDigits(const std::string& text, size_t at, int digits) {
  if (text.size() - at < static_cast<size_t>(digits)) return -1;
  long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int digit = HexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The escape after a backslash at text[*at]: \0 \t \n \r \\ \" \xHH \uHHHH.
zel::char16 ReadEscape(const std::string& text, size_t* at, int line) {
  const char name = *at + 1 < text.size() ? text[*at + 1] : '\0';
  static const std::map<char, zel::char16> named = {{'0', 0},    {'t', '\t'},  {'n', '\n'},
                                                    {'r', '\r'}, {'\\', '\\'}, {'"', '"'}};
  auto found = named.find(name);
  if (found != named.end()) {
    *at += 2;
    return found->second;
  }
  const int digits = name == 'x' ? 2 : name == 'u' ? 4 : 0;
  const long value = digits == 0 ? -1 : ReadHexDigits(text, *at + 2, digits);
  if (value < 0) {
    Fail(line, "unknown escape in a quoted string (use \\0 \\t \\n \\r \\\\ \\\" \\xHH \\uHHHH)");
  }
  *at += 2 + static_cast<size_t>(digits);
  return static_cast<zel::char16>(value);
}

Token ReadQuoted(const std::string& text, size_t* at, int line) {
  const size_t start = *at;
  Token token{"", {}, true};
  ++*at;
  for (;;) {
    if (*at >= text.size()) Fail(line, "a quoted string is not closed on its line");
    const char c = text[*at];
    if (c == '"') break;
    if (c == '\\') {
      token.text.push_back(ReadEscape(text, at, line));
      continue;
    }
    uint32_t codePoint = 0;
    if (!DecodeUtf8(text, at, &codePoint)) Fail(line, "the line is not valid UTF-8");
    AppendUtf16(codePoint, &token.text);
  }
  ++*at;
  if (*at < text.size() && !IsSpace(text[*at])) {
    Fail(line, "a quoted string must be followed by a blank or the end of the line");
  }
  token.written = text.substr(start, *at - start);
  return token;
}

Token ReadWord(const std::string& text, size_t* at, int line) {
  const size_t start = *at;
  while (*at < text.size() && !IsSpace(text[*at])) {
    if (text[*at] == '"') Fail(line, "a quote inside a word (quote the whole token)");
    ++*at;
  }
  Token token{text.substr(start, *at - start), {}, false};
  for (size_t i = 0; i < token.written.size();) {
    uint32_t codePoint = 0;
    if (!DecodeUtf8(token.written, &i, &codePoint)) Fail(line, "the line is not valid UTF-8");
    AppendUtf16(codePoint, &token.text);
  }
  return token;
}

std::string Trimmed(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

Line Tokenize(const std::string& text, int number) {
  Line line{number, {}, std::nullopt};
  for (char c : text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
      Fail(number, "a control character in the line");
    }
  }
  size_t at = 0;
  for (;;) {
    while (at < text.size() && IsSpace(text[at])) ++at;
    if (at == text.size() || text[at] == '#') break;
    if (text[at] == '"') {
      line.tokens.push_back(ReadQuoted(text, &at, number));
      continue;
    }
    Token word = ReadWord(text, &at, number);
    if (word.written == "->") {
      line.expectation = Trimmed(text.substr(at));
      break;
    }
    line.tokens.push_back(word);
  }
  return line;
}

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t start = 0;
  for (int number = 1; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(start, end - start);
    if (!content.empty() && content.back() == '\r') content.pop_back();
    Line line = Tokenize(content, number);
    if (!line.tokens.empty() || line.expectation) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// Integers: decimal with an optional '-', or hexadecimal after "0x".
struct Integer {
  bool negative;
  uint64_t magnitude;
};

std::optional<Integer> ReadInteger(const std::string& word) {
  Integer number{false, 0};
  size_t at = 0;
  if (word.size() > 1 && word[0] == '-') number.negative = true, at = 1;
  const bool hex = word.compare(at, 2, "0x") == 0 || word.compare(at, 2, "0X") == 0;
  const unsigned base = hex ? 16 : 10;
  if (hex) at += 2;
  if (at == word.size()) return std::nullopt;
  for (; at < word.size(); ++at) {
    const int digit = HexValue(word[at]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
    if (number.magnitude > (UINT64_MAX - static_cast<unsigned>(digit)) / base) return std::nullopt;
    number.magnitude = number.magnitude * base + static_cast<unsigned>(digit);
  }
  return number;
}

// An unsigned number of at most 32 bits.
uint32_t Unsigned32(const Token& token, const char* what, int line) {
  std::optional<Integer> number = token.quoted ? std::nullopt : ReadInteger(token.written);
  if (!number || number->negative || number->magnitude > UINT32_MAX) {
    Fail(line, std::string(what) + " must be a number from 0 to 0xffffffff, not " + token.written);
  }
  return static_cast<uint32_t>(number->magnitude);
}

// Any value of bits bits, written signed or unsigned: -2^(bits-1) to 2^bits - 1. Returns
// the value's bits sign-extended to 64.
int64_t Bits(const Token& token, unsigned bits, const char* what, int line) {
  std::optional<Integer> number = token.quoted ? std::nullopt : ReadInteger(token.written);
  const uint64_t unsignedMax = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
  const uint64_t negativeMax = uint64_t{1} << (bits - 1);
  if (!number ||
      (number->negative ? number->magnitude > negativeMax : number->magnitude > unsignedMax)) {
    Fail(line, std::string(what) + " must be a " + std::to_string(bits) +
                   "-bit number (signed or unsigned), not " + token.written);
  }
  const uint64_t value = number->negative ? 0 - number->magnitude : number->magnitude;
  return static_cast<int64_t>(value);
}

// Printable ASCII, as Corvid's field names are compared byte for byte; quoted names may
// be empty or hold blanks.
std::string Name(const Token& token, const char* what, int line) {
  std::string name;
  for (zel::char16 unit : token.text) {
    if (unit < 0x20 || unit > 0x7e) Fail(line, std::string(what) + " must be printable ASCII");
    name += static_cast<char>(unit);
  }
  return name;
}

std::vector<uint8_t> ByteList(const std::vector<Token>& tokens, size_t first, int line) {
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < tokens.size(); ++i) {
    const std::string& word = tokens[i].written;
    const long value = tokens[i].quoted || word.size() != 2 ? -1 : ReadHexDigits(word, 0, 2);
    if (value < 0) Fail(line, "bytes are written as two hexadecimal digits each, not " + word);
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

// "[0xCODE ]DESCRIPTION": the result defaults to 0.
Expectation ReadExpectation(const std::string& text, int line) {
  Expectation expected{0, text};
  if (text.compare(0, 2, "0x") == 0) {
    size_t end = 0;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    std::optional<Integer> code = ReadInteger(text.substr(0, end));
    if (!code || code->magnitude > UINT32_MAX) Fail(line, "the expected result is not a code");
    expected.result = static_cast<int32_t>(static_cast<uint32_t>(code->magnitude));
    expected.variant = Trimmed(text.substr(end));
  }
  if (expected.variant.empty()) Fail(line, "after \"->\" the expected Variant is missing");
  return expected;
}

// The readable type names and what they stand for.
const std::map<std::string, std::pair<FieldKind, uint32_t>>& NamedTypes() {
  static const std::map<std::string, std::pair<FieldKind, uint32_t>> named = {
      {"uint8", {FieldKind::kUInt8, 2}},    {"bytes", {FieldKind::kBytes, 2}},
      {"uint16", {FieldKind::kUInt16, 3}},  {"int32", {FieldKind::kInt32, 4}},
      {"int64", {FieldKind::kInt64, 5}},    {"uint32", {FieldKind::kUInt32, 6}},
      {"char16", {FieldKind::kChar16, 17}}, {"text", {FieldKind::kText, 56}}};
  return named;
}

class Parser {
 public:
  Scenario Parse(const std::string& text) {
    for (const Line& line : SplitLines(text)) ParseLine(line);
    FailOnIncompleteBlock();
    return std::move(scenario_);
  }

 private:
  enum class Block { kNone, kStruct, kMessage, kSubscriber, kRun };
  // What may follow "->": nothing, a Variant's description with an optional code, a code.
  enum class Arrow { kNone, kVariant, kResult };
  // How far the run block has taken the plug-in.
  enum class Plugin { kNone, kAlive, kFailed, kReleased };

  typedef void (Parser::*StatementParse)(const std::vector<Token>&,
                                         const std::optional<std::string>&);

  // Top-level statements open a block; the others belong under the block named here. A
  // keyword may stand under several blocks, with another meaning under each.
  struct Statement {
    const char* keyword;
    Block block;  // kNone: a top-level statement
    StatementParse parse;
    Arrow arrow;
  };

  static const std::vector<Statement>& Statements() {
    static const std::vector<Statement> statements = {
        {"struct", Block::kNone, &Parser::Struct, Arrow::kNone},
        {"field", Block::kStruct, &Parser::Field, Arrow::kNone},
        {"message", Block::kNone, &Parser::Message, Arrow::kNone},
        {"set", Block::kMessage, &Parser::Set, Arrow::kNone},
        {"object", Block::kMessage, &Parser::Object, Arrow::kNone},
        {"property", Block::kMessage, &Parser::Property, Arrow::kNone},
        {"child", Block::kMessage, &Parser::Child, Arrow::kNone},
        {"expect", Block::kMessage, &Parser::Expect, Arrow::kNone},
        {"idle", Block::kMessage, &Parser::Idle, Arrow::kNone},
        {"subscriber", Block::kNone, &Parser::Subscriber, Arrow::kNone},
        {"subscribe", Block::kSubscriber, &Parser::Subscribe, Arrow::kNone},
        {"read", Block::kSubscriber, &Parser::SubscriberAction, Arrow::kVariant},
        {"read-property", Block::kSubscriber, &Parser::SubscriberAction, Arrow::kVariant},
        {"result", Block::kSubscriber, &Parser::SubscriberAction, Arrow::kNone},
        {"browse", Block::kSubscriber, &Parser::SubscriberAction, Arrow::kNone},
        {"resolve", Block::kNone, &Parser::Resolve, Arrow::kNone},
        {"run", Block::kNone, &Parser::Run, Arrow::kNone},
        {"without", Block::kRun, &Parser::Without, Arrow::kNone},
        {"fail", Block::kRun, &Parser::FailStep, Arrow::kNone},
        {"factory", Block::kRun, &Parser::FactoryStep, Arrow::kNone},
        {"create", Block::kRun, &Parser::CreateStep, Arrow::kResult},
        {"can-unload", Block::kRun, &Parser::CanUnloadStep, Arrow::kResult},
        {"secondary-method", Block::kRun, &Parser::SecondaryMethodStep, Arrow::kNone},
        {"subscribe", Block::kRun, &Parser::SubscribeStep, Arrow::kResult},
        {"unsubscribe", Block::kRun, &Parser::UnsubscribeStep, Arrow::kNone},
        {"references", Block::kRun, &Parser::ReferencesStep, Arrow::kNone},
        {"release", Block::kRun, &Parser::ReleaseStep, Arrow::kNone},
    };
    return statements;
  }

  // "struct, field, ...": every keyword once, in table order.
  static std::string Keywords() {
    std::string listed;
    std::set<std::string> seen;
    for (const Statement& statement : Statements()) {
      if (!seen.insert(statement.keyword).second) continue;
      listed += std::string(listed.empty() ? "" : ", ") + statement.keyword;
    }
    return listed;
  }

  // The statement keyword stands for under the current block; fails naming where it belongs.
  const Statement& StatementFor(const std::string& keyword) const {
    static const char* const owners[] = {"", "struct", "message", "subscriber", "run"};
    std::string belongs;
    for (const Statement& statement : Statements()) {
      if (keyword != statement.keyword) continue;
      if (statement.block == Block::kNone || statement.block == block_) return statement;
      belongs +=
          std::string(belongs.empty() ? "" : " or ") + owners[static_cast<int>(statement.block)];
    }
    if (belongs.empty()) Fail(line_, "unknown keyword " + keyword + " (" + Keywords() + ")");
    Fail(line_, keyword + " belongs under a " + belongs + " line");
  }

  void ParseLine(const Line& line) {
    line_ = line.number;
    if (line.tokens.empty() || line.tokens[0].quoted) Fail(line_, "a line begins with a keyword");
    const Statement& statement = StatementFor(line.tokens[0].written);
    if (line.expectation && statement.arrow == Arrow::kNone) {
      Fail(line_,
           "\"->\" follows only read and read-property, and under run create, can-unload and "
           "subscribe");
    }
    (this->*statement.parse)(line.tokens, line.expectation);
  }

  // A subscriber without keys or a run block without steps, at the first such line: a text
  // cut after that line fails there too.
  void FailOnIncompleteBlock() const {
    std::optional<std::pair<int, std::string>> first;
    auto note = [&first](int line, const std::string& why) {
      if (!first || line < first->first) first.emplace(line, why);
    };
    for (const SubscriberDef& subscriber : scenario_.subscribers) {
      if (subscriber.keys.empty()) {
        note(subscriber.line, "subscriber " + subscriber.name + " has no subscribe line");
      }
    }
    if (scenario_.runLine && scenario_.steps.empty()) {
      note(*scenario_.runLine, "the run block has no steps");
    }
    if (first) Fail(first->first, first->second);
  }

  void Count(const std::vector<Token>& args, size_t least, size_t most, const char* form) {
    if (args.size() < least || args.size() > most) Fail(line_, std::string("expected: ") + form);
  }

  // struct NAME TYPE-ID
  void Struct(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 3, 3, "struct NAME TYPE-ID");
    StructureDef structure{Name(args[1], "a structure name", line_), 0, {}};
    structure.typeId = Unsigned32(args[2], "a structure's type id", line_);
    if (NamedTypes().count(structure.name) != 0 || ReadInteger(structure.name)) {
      Fail(line_, "a structure cannot be named like a type: " + structure.name);
    }
    for (const StructureDef& other : scenario_.structures) {
      if (other.name == structure.name)
        Fail(line_, "structure " + other.name + " is defined twice");
      if (other.typeId == structure.typeId) {
        Fail(line_, "structures " + other.name + " and " + structure.name + " share a type id");
      }
    }
    scenario_.structures.push_back(structure);
    block_ = Block::kStruct;
  }

  // field NAME TYPE [seq]
  void Field(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 3, 4, "field NAME TYPE [seq]");
    StructureDef& structure = scenario_.structures.back();
    FieldDef field{Name(args[1], "a field name", line_), FieldKind::kOpaque, 0, 0, 0, 0};
    if (field.name.find('.') != std::string::npos) Fail(line_, "a field name cannot hold a '.'");
    for (const FieldDef& other : structure.fields) {
      if (other.name == field.name) Fail(line_, "field \"" + field.name + "\" is defined twice");
    }
    FieldType(args[2], &field);
    if (args.size() == 4) {
      if (args[3].written != "seq") Fail(line_, "after the type only seq may follow");
      field.flags = kSequenceFlag;
      if (field.kind == FieldKind::kUInt8) field.kind = FieldKind::kBytes;
    }
    structure.fields.push_back(field);
  }

  void FieldType(const Token& token, FieldDef* field) {
    const auto& named = NamedTypes();
    const std::string& word = token.written;
    auto found = token.quoted ? named.end() : named.find(word);
    if (found != named.end()) {
      field->kind = found->second.first;
      field->type = found->second.second;
      if (field->kind == FieldKind::kBytes) field->flags = kSequenceFlag;
      return;
    }
    const size_t colon = word.find(':');
    if (!token.quoted && colon != std::string::npos) {
      const std::string head = word.substr(0, colon);
      if (head != "inline" && head != "48") {
        Fail(line_, "only inline fields (inline:N or 48:N) have a size");
      }
      Token size{word.substr(colon + 1), {}, false};
      field->size = Unsigned32(size, "an inline field's size", line_);
      if (field->size > kMaxInlineSize) Fail(line_, "an inline field holds at most 65536 bytes");
      field->kind = FieldKind::kInline;
      field->type = 48;
      return;
    }
    for (size_t i = 0; i < scenario_.structures.size() - 1; ++i) {
      if (scenario_.structures[i].name == Name(token, "a type", line_)) {
        return Nested(i, field);
      }
    }
    if (token.quoted || !ReadInteger(word)) {
      Fail(line_, "unknown type " + word +
                      " (uint8, bytes, uint16, int32, int64, uint32, char16, inline:N, text, a "
                      "type code, or a structure defined above)");
    }
    TypeCode(Unsigned32(token, "a type code", line_), field);
  }

  void TypeCode(uint32_t code, FieldDef* field) {
    static const std::map<uint32_t, FieldKind> kinds = {
        {2, FieldKind::kUInt8}, {3, FieldKind::kUInt16}, {4, FieldKind::kInt32},
        {5, FieldKind::kInt64}, {6, FieldKind::kUInt32}, {17, FieldKind::kChar16},
        {56, FieldKind::kText}};
    if (code == 48) Fail(line_, "type 48 needs its size: 48:N or inline:N");
    if (code >= kFirstNestedType) {
      for (size_t i = 0; i < scenario_.structures.size() - 1; ++i) {
        if (scenario_.structures[i].typeId == code) return Nested(i, field);
      }
      Fail(line_, "no structure above has the type id " + std::to_string(code));
    }
    auto found = kinds.find(code);
    field->kind = found == kinds.end() ? FieldKind::kOpaque : found->second;
    field->type = code;
  }

  void Nested(size_t index, FieldDef* field) {
    const StructureDef& nested = scenario_.structures[index];
    if (nested.typeId < kFirstNestedType) {
      Fail(line_, "structure " + nested.name + " is nested, so its type id must be 66 or more");
    }
    field->kind = FieldKind::kNested;
    field->type = nested.typeId;
    field->nested = index;
  }

  // message CLASS ID [STRUCT]
  void Message(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 3, 4, "message CLASS ID [STRUCT]");
    if (scenario_.runLine) Fail(line_, kMessagesAndRun);
    MessageDef message{line_,
                       Unsigned32(args[1], "a message class", line_),
                       Unsigned32(args[2], "a message id", line_),
                       std::nullopt,
                       {},
                       std::nullopt,
                       {},
                       {},
                       std::nullopt,
                       {}};
    if (args.size() == 4) message.structure = StructureNamed(args[3]);
    scenario_.messages.push_back(message);
    block_ = Block::kMessage;
  }

  size_t StructureNamed(const Token& token) {
    const std::string name = Name(token, "a structure name", line_);
    for (size_t i = 0; i < scenario_.structures.size(); ++i) {
      if (scenario_.structures[i].name == name) return i;
    }
    Fail(line_, "no structure named " + name + " is defined above");
  }

  // set PATH VALUE...
  void Set(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, SIZE_MAX, "set PATH VALUE");
    MessageDef& message = scenario_.messages.back();
    if (!message.structure) Fail(line_, "set needs a message with a structure type");
    FieldValue value;
    value.path = Name(args[1], "a path", line_);
    const FieldDef& field = Resolve(*message.structure, value.path, &value.fields);
    for (const FieldValue& other : message.values) {
      if (other.path == value.path) Fail(line_, value.path + " is set twice");
    }
    ReadValue(field, args, &value);
    message.values.push_back(value);
  }

  // Follows the path's names from the structure to a leaf field.
  const FieldDef& Resolve(size_t structure, const std::string& path, std::vector<size_t>* fields) {
    size_t begin = 0;
    for (;;) {
      const size_t end = std::min(path.find('.', begin), path.size());
      const std::string segment = path.substr(begin, end - begin);
      const std::vector<FieldDef>& table = scenario_.structures[structure].fields;
      auto found = std::find_if(table.begin(), table.end(),
                                [&](const FieldDef& field) { return field.name == segment; });
      if (found == table.end()) {
        Fail(line_, "structure " + scenario_.structures[structure].name + " has no field \"" +
                        segment + "\"");
      }
      fields->push_back(static_cast<size_t>(found - table.begin()));
      if (end == path.size()) {
        if (found->kind == FieldKind::kNested) Fail(line_, "set each field of a nested structure");
        if (found->kind == FieldKind::kOpaque)
          Fail(line_, "a field of type " + std::to_string(found->type) + " takes no value");
        return *found;
      }
      if (found->kind != FieldKind::kNested) Fail(line_, segment + " is not a nested structure");
      structure = found->nested;
      begin = end + 1;
    }
  }

  void ReadValue(const FieldDef& field, const std::vector<Token>& args, FieldValue* value) {
    static const std::map<FieldKind, unsigned> widths = {
        {FieldKind::kUInt8, 8},  {FieldKind::kUInt16, 16}, {FieldKind::kChar16, 16},
        {FieldKind::kInt32, 32}, {FieldKind::kUInt32, 32}, {FieldKind::kInt64, 64}};
    auto width = widths.find(field.kind);
    if (width != widths.end()) {
      Count(args, 3, 3, "set PATH NUMBER");
      value->number = Bits(args[2], width->second, "the value", line_);
    } else if (field.kind == FieldKind::kText) {
      Count(args, 3, 3, "set PATH \"TEXT\"");
      if (!args[2].quoted) Fail(line_, "a text value is a quoted string");
      value->text = args[2].text;
    } else {
      value->bytes = ByteList(args, 2, line_);
      if (field.kind == FieldKind::kInline && value->bytes.size() > field.size) {
        Fail(line_, "the inline field holds " + std::to_string(field.size) + " bytes");
      }
    }
  }

  MessageDef& ObjectMessage(const char* keyword) {
    MessageDef& message = scenario_.messages.back();
    if (!message.objectNode) Fail(line_, std::string(keyword) + " needs an object line above");
    return message;
  }

  // object NODE
  void Object(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "object NODE");
    MessageDef& message = scenario_.messages.back();
    if (message.objectNode) Fail(line_, "a message has one object");
    message.objectNode = Name(args[1], "a node", line_);
  }

  // property ID BYTE...
  void Property(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, SIZE_MAX, "property ID BYTE...");
    MessageDef& message = ObjectMessage("property");
    PropertyDef property{Unsigned32(args[1], "a property id", line_), ByteList(args, 2, line_)};
    for (const PropertyDef& other : message.properties) {
      if (other.id == property.id) Fail(line_, "the property " + args[1].written + " is set twice");
    }
    message.properties.push_back(property);
  }

  // child NODE [prepared]
  void Child(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 3, "child NODE [prepared]");
    if (args.size() == 3 && args[2].written != "prepared") {
      Fail(line_, "after the node only prepared may follow");
    }
    ObjectMessage("child").children.push_back({Name(args[1], "a node", line_), args.size() == 3});
  }

  // expect RESULT
  void Expect(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "expect RESULT");
    MessageDef& message = scenario_.messages.back();
    if (message.expectedResult) Fail(line_, "a message has one expect line");
    message.expectedResult = static_cast<int32_t>(Bits(args[1], 32, "the result", line_));
  }

  // subscriber NAME [module]
  void Subscriber(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 3, "subscriber NAME [module]");
    SubscriberDef subscriber{Name(args[1], "a subscriber name", line_), {}, {}, line_, false};
    if (args.size() == 3) {
      if (args[2].quoted || args[2].written != "module") {
        Fail(line_, "after the subscriber's name only module may follow");
      }
      subscriber.fromModule = true;
    }
    for (const SubscriberDef& other : scenario_.subscribers) {
      if (other.name == subscriber.name) Fail(line_, "subscriber " + other.name + " appears twice");
    }
    scenario_.subscribers.push_back(subscriber);
    block_ = Block::kSubscriber;
  }

  // subscribe CLASS ID [CLASS ID...]
  void Subscribe(const std::vector<Token>& args, const std::optional<std::string>&) {
    if (args.size() < 3 || args.size() % 2 == 0) Fail(line_, "expected: subscribe CLASS ID...");
    AddKeys(args, 1, &scenario_.subscribers.back().keys);
  }

  // The (CLASS, ID) pairs from args[first] on; a key appears once.
  void AddKeys(const std::vector<Token>& args, size_t first, std::vector<MessageKeyDef>* keys) {
    for (size_t i = first; i + 1 < args.size(); i += 2) {
      MessageKeyDef key{Unsigned32(args[i], "a message class", line_),
                        Unsigned32(args[i + 1], "a message id", line_)};
      for (const MessageKeyDef& other : *keys) {
        if (other.messageClass == key.messageClass && other.messageId == key.messageId) {
          Fail(line_, "the key (" + args[i].written + ", " + args[i + 1].written +
                          ") is subscribed twice");
        }
      }
      keys->push_back(key);
    }
  }

  void SubscriberAction(const std::vector<Token>& args,
                        const std::optional<std::string>& expectation) {
    const std::string& keyword = args[0].written;
    if (scenario_.subscribers.back().fromModule) {
      Fail(line_, keyword +
                      " under a module subscriber: its lines are subscribe lines only, the "
                      "subscriber module decides what it does");
    }
    Action action{line_, Action::kBrowse, {}, "", 0, std::nullopt};
    if (expectation) action.expected = ReadExpectation(*expectation, line_);
    if (keyword == "read") {
      Count(args, 2, 2, "read PATH [-> EXPECTED]");
      action.kind = Action::kReadField;
      action.text = args[1].text;
      action.written = args[1].written;
    } else if (keyword == "read-property" && args.size() == 2) {
      action.kind = Action::kReadPropertyById;
      action.number = Unsigned32(args[1], "a property id", line_);
    } else if (keyword == "read-property") {
      Count(args, 3, 3, "read-property ID or read-property NAME SELECTOR");
      action.kind = Action::kReadPropertyByName;
      action.text = args[1].text;
      action.written = args[1].written;
      action.number = Unsigned32(args[2], "a selector", line_);
    } else if (keyword == "result") {
      Count(args, 2, 2, "result NUMBER");
      action.kind = Action::kSetResult;
      action.number = static_cast<uint32_t>(Bits(args[1], 32, "the result", line_));
    } else {
      Count(args, 1, 1, "browse");
    }
    scenario_.subscribers.back().actions.push_back(action);
  }

  // resolve NAME SELECTOR PROPERTY-ID
  void Resolve(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 4, 4, "resolve NAME SELECTOR PROPERTY-ID");
    scenario_.resolutions.push_back({args[1].text, Unsigned32(args[2], "a selector", line_),
                                     Unsigned32(args[3], "a property id", line_)});
    block_ = Block::kNone;
  }

  // The built-in subscriber named by token, defined above; keyword says what wants it.
  size_t BuiltinSubscriber(const Token& token, const std::string& keyword) {
    const std::string name = Name(token, "a subscriber name", line_);
    for (size_t i = 0; i < scenario_.subscribers.size(); ++i) {
      if (scenario_.subscribers[i].name != name) continue;
      if (scenario_.subscribers[i].fromModule) {
        Fail(line_, keyword + ": subscriber " + name +
                        " comes from a subscriber module, which decides what it does");
      }
      return i;
    }
    Fail(line_, "no subscriber named " + name + " is defined above");
  }

  // idle NAME
  void Idle(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "idle NAME");
    const size_t subscriber = BuiltinSubscriber(args[1], "idle");
    std::vector<size_t>& idle = scenario_.messages.back().idle;
    if (std::find(idle.begin(), idle.end(), subscriber) != idle.end()) {
      Fail(line_, args[1].written + " is idle twice for the message");
    }
    idle.push_back(subscriber);
  }

  // run
  void Run(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 1, 1, "run");
    if (scenario_.runLine) Fail(line_, "a scenario has one run block");
    if (!scenario_.messages.empty()) Fail(line_, kMessagesAndRun);
    scenario_.runLine = line_;
    block_ = Block::kRun;
  }

  Step NewStep(Step::Kind kind) const {
    Step step;
    step.line = line_;
    step.kind = kind;
    return step;
  }

  Step& AddStep(Step::Kind kind) {
    scenario_.steps.push_back(NewStep(kind));
    return scenario_.steps.back();
  }

  HostService Service(const Token& token) const {
    static const std::map<std::string, HostService> services = {
        {"allocator", HostService::kAllocator},
        {"tracer", HostService::kTracer},
        {"root-provider", HostService::kRootProvider}};
    auto found = token.quoted ? services.end() : services.find(token.written);
    if (found == services.end()) {
      Fail(line_, "unknown service " + token.written + " (allocator, tracer, root-provider)");
    }
    return found->second;
  }

  // Which call of its kind fails: 1 for the next.
  uint32_t Nth(const Token& token) const {
    const uint32_t nth = Unsigned32(token, "the failing call's number", line_);
    if (nth == 0)
      Fail(line_, "the failing call's number is 1 for the next call, 2 for the one after");
    return nth;
  }

  // A name of letters, as Corvid's calls are listed (FinishCreation).
  std::string Operation(const Token& token) const {
    const std::string& name = token.written;
    const bool letters =
        !token.quoted && !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        });
    if (!letters) Fail(line_, "a Corvid operation is named by letters only, not " + name);
    return name;
  }

  // without SERVICE
  void Without(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "without SERVICE");
    const HostService service = Service(args[1]);
    AddStep(Step::kWithout).service = service;
  }

  // fail allocation NTH, fail lookup SERVICE NTH RESULT, fail corvid OPERATION NTH RESULT
  void FailStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    const std::string what = args.size() > 1 && !args[1].quoted ? args[1].written : "";
    if (what == "allocation") {
      Count(args, 3, 3, "fail allocation NTH");
      const uint32_t nth = Nth(args[2]);
      AddStep(Step::kFailAllocation).nth = nth;
      return;
    }
    if (what != "lookup" && what != "corvid") {
      Fail(line_,
           "expected: fail allocation NTH, fail lookup SERVICE NTH RESULT or fail corvid "
           "OPERATION NTH RESULT");
    }
    Count(args, 5, 5,
          what == "lookup" ? "fail lookup SERVICE NTH RESULT" : "fail corvid OPERATION NTH RESULT");
    Step step = NewStep(what == "lookup" ? Step::kFailLookup : Step::kFailCorvid);
    if (what == "lookup") {
      step.service = Service(args[2]);
    } else {
      step.operation = Operation(args[2]);
    }
    step.nth = Nth(args[3]);
    step.result = static_cast<int32_t>(Bits(args[4], 32, "the result", line_));
    scenario_.steps.push_back(step);
  }

  // factory
  void FactoryStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 1, 1, "factory");
    if (factoryHeld_) Fail(line_, "the factory is held already: release factory first");
    factoryHeld_ = true;
    AddStep(Step::kFactory);
  }

  // "-> RESULT" after a step: one code, then nothing but a comment.
  std::optional<int32_t> ResultAfterArrow(const std::optional<std::string>& expectation) const {
    if (!expectation) return std::nullopt;
    size_t end = 0;
    while (end < expectation->size() && !IsSpace((*expectation)[end])) ++end;
    const std::string rest = Trimmed(expectation->substr(end));
    if (end == 0 || (!rest.empty() && rest[0] != '#')) {
      Fail(line_, "after \"->\" one result code is expected, then at most a comment");
    }
    size_t at = 0;
    const Token code = ReadWord(expectation->substr(0, end), &at, line_);
    return static_cast<int32_t>(Bits(code, 32, "the expected result", line_));
  }

  // create [-> RESULT]
  void CreateStep(const std::vector<Token>& args, const std::optional<std::string>& expectation) {
    Count(args, 1, 1, "create [-> RESULT]");
    if (plugin_ != Plugin::kNone) Fail(line_, "a run block creates one plug-in");
    const std::optional<int32_t> expected = ResultAfterArrow(expectation);
    if (expected && *expected >= 0) {
      Fail(line_,
           "create -> RESULT names the failure the creation gives (0x80000000 or more); a "
           "creation that succeeds is create alone");
    }
    plugin_ = expected ? Plugin::kFailed : Plugin::kAlive;
    AddStep(Step::kCreate).expected = expected;
  }

  // A step that works on the plug-in: made above, expected to be made, not released.
  void NeedPlugin(const std::string& step) const {
    if (plugin_ == Plugin::kNone) Fail(line_, step + " needs a create step above");
    if (plugin_ == Plugin::kFailed) {
      Fail(line_, step + " needs the plug-in, and the creation above is expected to fail");
    }
    if (plugin_ == Plugin::kReleased) Fail(line_, step + " needs the plug-in, released above");
  }

  // can-unload [-> RESULT]
  void CanUnloadStep(const std::vector<Token>& args,
                     const std::optional<std::string>& expectation) {
    Count(args, 1, 1, "can-unload [-> RESULT]");
    const std::optional<int32_t> expected = ResultAfterArrow(expectation);
    AddStep(Step::kCanUnload).expected = expected;
  }

  // secondary-method
  void SecondaryMethodStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 1, 1, "secondary-method");
    NeedPlugin("secondary-method");
    AddStep(Step::kSecondaryMethod);
  }

  // subscribe NAME [CLASS ID...] [-> RESULT], under run
  void SubscribeStep(const std::vector<Token>& args,
                     const std::optional<std::string>& expectation) {
    if (args.size() < 2 || args.size() % 2 != 0) {
      Fail(line_, "expected: subscribe NAME [CLASS ID...] [-> RESULT]");
    }
    NeedPlugin("subscribe");
    Step step = NewStep(Step::kSubscribe);
    step.subscriber = BuiltinSubscriber(args[1], "subscribe");
    AddKeys(args, 2, &step.keys);
    step.expected = ResultAfterArrow(expectation);
    scenario_.steps.push_back(step);
  }

  // unsubscribe NAME
  void UnsubscribeStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "unsubscribe NAME");
    NeedPlugin("unsubscribe");
    const size_t subscriber = BuiltinSubscriber(args[1], "unsubscribe");
    AddStep(Step::kUnsubscribe).subscriber = subscriber;
  }

  // references
  void ReferencesStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 1, 1, "references");
    AddStep(Step::kReferences);
  }

  // release factory, release plugin
  void ReleaseStep(const std::vector<Token>& args, const std::optional<std::string>&) {
    Count(args, 2, 2, "release factory or release plugin");
    const std::string what = args[1].quoted ? "" : args[1].written;
    if (what == "factory") {
      if (!factoryHeld_) Fail(line_, "release factory needs a factory step above");
      factoryHeld_ = false;
      AddStep(Step::kReleaseFactory);
    } else if (what == "plugin") {
      NeedPlugin("release plugin");
      plugin_ = Plugin::kReleased;
      AddStep(Step::kReleasePlugin);
    } else {
      Fail(line_, "expected: release factory or release plugin");
    }
  }

  static constexpr char kMessagesAndRun[] =
      "a scenario has messages or a run block, not both: the run block's steps take the place "
      "of the run that delivers the messages";

  Scenario scenario_;
  Block block_ = Block::kNone;
  int line_ = 0;
  Plugin plugin_ = Plugin::kNone;  // in the run block so far
  bool factoryHeld_ = false;       // a factory step above, not released yet
};

}  // namespace

Scenario ParseScenario(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    const auto nul = text.find('\0');
    throw ScenarioError(1 + static_cast<int>(std::count(text.begin(), text.begin() + nul, '\n')),
                        "a NUL byte in the text");
  }
  return Parser().Parse(text);
}

}  // namespace scenarios
