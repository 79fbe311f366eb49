// The lines of a run block: its steps, each checked against what the steps above it leave.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scenario/parse_state.h"
#include "scenario/scenario.h"
#include "scenario/scenario_lines.h"

namespace scenarios::parsing {

class RunBlockReader {
 public:
  explicit RunBlockReader(ParseState& state) : state_(state) {}

  // run
  void Run(const std::vector<Token>& args, const std::optional<std::string>&);
  // without SERVICE
  void Without(const std::vector<Token>& args, const std::optional<std::string>&);
  // fail allocation NTH, fail lookup SERVICE NTH RESULT, fail corvid OPERATION NTH RESULT
  void FailStep(const std::vector<Token>& args, const std::optional<std::string>&);
  // factory
  void FactoryStep(const std::vector<Token>& args, const std::optional<std::string>&);
  // create [-> RESULT]
  void CreateStep(const std::vector<Token>& args, const std::optional<std::string>& expectation);
  // can-unload [-> RESULT]
  void CanUnloadStep(const std::vector<Token>& args, const std::optional<std::string>& expectation);
  // secondary-method
  void SecondaryMethodStep(const std::vector<Token>& args, const std::optional<std::string>&);
  // subscribe NAME [CLASS ID...] [-> RESULT], under run
  void SubscribeStep(const std::vector<Token>& args, const std::optional<std::string>& expectation);
  // unsubscribe NAME
  void UnsubscribeStep(const std::vector<Token>& args, const std::optional<std::string>&);
  // references
  void ReferencesStep(const std::vector<Token>& args, const std::optional<std::string>&);
  // release factory, release plugin
  void ReleaseStep(const std::vector<Token>& args, const std::optional<std::string>&);

 private:
  // How far the run block has taken the plug-in.
  enum class Plugin { kNone, kAlive, kFailed, kReleased };

  Step NewStep(Step::Kind kind) const;
  Step& AddStep(Step::Kind kind);
  HostService Service(const Token& token) const;
  // Which call of its kind fails: 1 for the next.
  uint32_t Nth(const Token& token) const;
  // A name of letters, as Corvid's calls are listed (FinishCreation).
  std::string Operation(const Token& token) const;
  // "-> RESULT" after a step: one code, then nothing but a comment.
  std::optional<int32_t> ResultAfterArrow(const std::optional<std::string>& expectation) const;
  // A step that works on the plug-in: made above, expected to be made, not released.
  void NeedPlugin(const std::string& step) const;

  ParseState& state_;
  Plugin plugin_ = Plugin::kNone;  // in the run block so far
  bool factoryHeld_ = false;       // a factory step above, not released yet
};

}  // namespace scenarios::parsing
