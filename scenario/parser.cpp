#include "scenario/scenario.h"

#include <stddef.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "scenario/message_reader.h"
#include "scenario/parse_state.h"
#include "scenario/recording_reader.h"
#include "scenario/run_block_reader.h"
#include "scenario/scenario_lines.h"
#include "scenario/structure_reader.h"
#include "scenario/subscriber_reader.h"

namespace scenarios {
namespace {

using namespace parsing;

// The top-level line that names how the Corvid root resolves a property name.
class ResolutionReader {
 public:
  explicit ResolutionReader(ParseState& state) : state_(state) {}

  // resolve NAME SELECTOR PROPERTY-ID
  void Resolve(const std::vector<Token>& args, const std::optional<std::string>&);

 private:
  ParseState& state_;
};

void ResolutionReader::Resolve(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 4, 4, "resolve NAME SELECTOR PROPERTY-ID");
  state_.scenario.resolutions.push_back({args[1].text,
                                         Unsigned32(args[2], "a selector", state_.line),
                                         Unsigned32(args[3], "a property id", state_.line)});
  state_.block = Block::kNone;
}

// One reader per kind of block; a statement's line goes to the reader of its kind.
typedef std::tuple<StructureReader, MessageReader, SubscriberReader, ResolutionReader,
                   RunBlockReader, RecordingReader>
    Readers;
typedef void (*StatementParse)(Readers&, const std::vector<Token>&,
                               const std::optional<std::string>&);

template <class Method>
struct ReaderOf;
template <class Reader>
struct ReaderOf<void (Reader::*)(const std::vector<Token>&, const std::optional<std::string>&)> {
  typedef Reader type;
};

// The statement parse of one reader's method.
template <auto method>
void Read(Readers& readers, const std::vector<Token>& args,
          const std::optional<std::string>& expectation) {
  (std::get<typename ReaderOf<decltype(method)>::type>(readers).*method)(args, expectation);
}

// Reads the lines in order, each by the statement its keyword names under the current block.
class Parser {
 public:
  Scenario Parse(const std::string& text) {
    for (const Line& line : SplitLines(text)) ParseLine(line);
    FailOnIncompleteBlock();
    return std::move(state_.scenario);
  }

 private:
  // What may follow "->": nothing, a Variant's description with an optional code, a code.
  enum class Arrow { kNone, kVariant, kResult };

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
        {"recording", Block::kNone, &Read<&RecordingReader::Recording>, Arrow::kNone},
        {"struct", Block::kNone, &Read<&StructureReader::Struct>, Arrow::kNone},
        {"field", Block::kStruct, &Read<&StructureReader::Field>, Arrow::kNone},
        {"message", Block::kNone, &Read<&MessageReader::Message>, Arrow::kNone},
        {"set", Block::kMessage, &Read<&MessageReader::Set>, Arrow::kNone},
        {"object", Block::kMessage, &Read<&MessageReader::Object>, Arrow::kNone},
        {"property", Block::kMessage, &Read<&MessageReader::Property>, Arrow::kNone},
        {"child", Block::kMessage, &Read<&MessageReader::Child>, Arrow::kNone},
        {"expect", Block::kMessage, &Read<&MessageReader::Expect>, Arrow::kNone},
        {"idle", Block::kMessage, &Read<&MessageReader::Idle>, Arrow::kNone},
        {"subscriber", Block::kNone, &Read<&SubscriberReader::Subscriber>, Arrow::kNone},
        {"subscribe", Block::kSubscriber, &Read<&SubscriberReader::Subscribe>, Arrow::kNone},
        {"read", Block::kSubscriber, &Read<&SubscriberReader::SubscriberAction>, Arrow::kVariant},
        {"read-property", Block::kSubscriber, &Read<&SubscriberReader::SubscriberAction>,
         Arrow::kVariant},
        {"result", Block::kSubscriber, &Read<&SubscriberReader::SubscriberAction>, Arrow::kNone},
        {"browse", Block::kSubscriber, &Read<&SubscriberReader::SubscriberAction>, Arrow::kNone},
        {"may-miss", Block::kSubscriber, &Read<&SubscriberReader::ModuleDeclaration>, Arrow::kNone},
        {"may-vary", Block::kSubscriber, &Read<&SubscriberReader::ModuleDeclaration>, Arrow::kNone},
        {"resolve", Block::kNone, &Read<&ResolutionReader::Resolve>, Arrow::kNone},
        {"run", Block::kNone, &Read<&RunBlockReader::Run>, Arrow::kNone},
        {"without", Block::kRun, &Read<&RunBlockReader::Without>, Arrow::kNone},
        {"fail", Block::kRun, &Read<&RunBlockReader::FailStep>, Arrow::kNone},
        {"factory", Block::kRun, &Read<&RunBlockReader::FactoryStep>, Arrow::kNone},
        {"create", Block::kRun, &Read<&RunBlockReader::CreateStep>, Arrow::kResult},
        {"can-unload", Block::kRun, &Read<&RunBlockReader::CanUnloadStep>, Arrow::kResult},
        {"secondary-method", Block::kRun, &Read<&RunBlockReader::SecondaryMethodStep>,
         Arrow::kNone},
        {"subscribe", Block::kRun, &Read<&RunBlockReader::SubscribeStep>, Arrow::kResult},
        {"unsubscribe", Block::kRun, &Read<&RunBlockReader::UnsubscribeStep>, Arrow::kNone},
        {"references", Block::kRun, &Read<&RunBlockReader::ReferencesStep>, Arrow::kNone},
        {"release", Block::kRun, &Read<&RunBlockReader::ReleaseStep>, Arrow::kNone},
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
      if (statement.block == Block::kNone || statement.block == state_.block) return statement;
      belongs +=
          std::string(belongs.empty() ? "" : " or ") + owners[static_cast<int>(statement.block)];
    }
    if (belongs.empty()) state_.Fail("unknown keyword " + keyword + " (" + Keywords() + ")");
    state_.Fail(keyword + " belongs under a " + belongs + " line");
  }

  void ParseLine(const Line& line) {
    state_.line = line.number;
    if (line.tokens.empty() || line.tokens[0].quoted) state_.Fail("a line begins with a keyword");
    const Statement& statement = StatementFor(line.tokens[0].written);
    if (line.expectation && statement.arrow == Arrow::kNone) {
      state_.Fail(
          "\"->\" follows only read and read-property, and under run create, can-unload and "
          "subscribe");
    }
    statement.parse(readers_, line.tokens, line.expectation);
  }

  // A subscriber without keys or a run block without steps, at the first such line: a text
  // cut after that line fails there too.
  void FailOnIncompleteBlock() const {
    std::optional<std::pair<int, std::string>> first;
    auto note = [&first](int line, const std::string& why) {
      if (!first || line < first->first) first.emplace(line, why);
    };
    for (const SubscriberDef& subscriber : state_.scenario.subscribers) {
      if (subscriber.keys.empty()) {
        note(subscriber.line, "subscriber " + subscriber.name + " has no subscribe line");
      }
    }
    if (state_.scenario.runLine && state_.scenario.steps.empty()) {
      note(*state_.scenario.runLine, "the run block has no steps");
    }
    if (first) Fail(first->first, first->second);
  }

  ParseState state_;
  Readers readers_{state_, state_, state_, state_, state_, state_};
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
