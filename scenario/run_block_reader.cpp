/*
 * Reads the lines of a run block into the scenario's list of steps, in the order they are written.
 * Each handler takes one line's tokens, the keyword first, checks their number, converts the
 * arguments and appends a step, so the position in the list is the order of the run. Two members
 * carry what earlier lines leave behind: whether a factory is held, and how far the plug-in has
 * come. Steps that depend on either test it first and then move it on. The code relies on Fail not
 * returning: what follows a failed check uses the value as good.
 */
#include "scenario/run_block_reader.h"

#include <algorithm>
#include <map>

namespace scenarios::parsing {

// run
void RunBlockReader::Run(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 1, 1, "run");
  if (state_.scenario.runLine) state_.Fail("a scenario has one run block");
  if (!state_.scenario.messages.empty()) state_.Fail(kMessagesAndRun);
  state_.scenario.runLine = state_.line;
  state_.block = Block::kRun;
}

// The step carries the number of the line being read, so it can be traced back to the text.
// Nothing is stored in the scenario yet, which suits steps whose arguments are still to be
// checked.
Step RunBlockReader::NewStep(Step::Kind kind) const {
  Step step;
  step.line = state_.line;
  step.kind = kind;
  return step;
}

// The reference points into the steps vector and holds only until the next step is added. Callers
// use it at once to set one field, and convert their arguments before calling, so a bad argument
// leaves no half-filled step.
Step& RunBlockReader::AddStep(Step::Kind kind) {
  state_.scenario.steps.push_back(NewStep(kind));
  return state_.scenario.steps.back();
}

HostService RunBlockReader::Service(const Token& token) const {
  static const std::map<std::string, HostService> services = {
      {"allocator", HostService::kAllocator},
      {"tracer", HostService::kTracer},
      {"root-provider", HostService::kRootProvider}};
  // A quoted token counts as unknown even when its text matches, because keywords are written
  // bare.
  auto found = token.quoted ? services.end() : services.find(token.written);
  if (found == services.end()) {
    state_.Fail("unknown service " + token.written + " (allocator, tracer, root-provider)");
  }
  return found->second;
}

// Which call of its kind fails: 1 for the next.
uint32_t RunBlockReader::Nth(const Token& token) const {
  // Zero is refused because counting starts at the next call: 1 fails the very next one, 3 lets
  // two pass first.
  const uint32_t nth = Unsigned32(token, "the failing call's number", state_.line);
  if (nth == 0)
    state_.Fail("the failing call's number is 1 for the next call, 2 for the one after");
  return nth;
}

// A name of letters, as Corvid's calls are listed (FinishCreation).
std::string RunBlockReader::Operation(const Token& token) const {
  const std::string& name = token.written;
  // The test for empty is needed because all_of is true for an empty range. The letter ranges are
  // spelled out, so the result does not depend on the locale.
  const bool letters =
      !token.quoted && !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      });
  if (!letters) state_.Fail("a Corvid operation is named by letters only, not " + name);
  return name;
}

// without SERVICE
void RunBlockReader::Without(const std::vector<Token>& args, const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "without SERVICE");
  const HostService service = Service(args[1]);
  AddStep(Step::kWithout).service = service;
}

// fail allocation NTH, fail lookup SERVICE NTH RESULT, fail corvid OPERATION NTH RESULT
void RunBlockReader::FailStep(const std::vector<Token>& args, const std::optional<std::string>&) {
  // A missing or quoted second word becomes "", which matches no form and so ends in the message
  // listing all three.
  const std::string what = args.size() > 1 && !args[1].quoted ? args[1].written : "";
  if (what == "allocation") {
    state_.Count(args, 3, 3, "fail allocation NTH");
    const uint32_t nth = Nth(args[2]);
    AddStep(Step::kFailAllocation).nth = nth;
    return;
  }
  if (what != "lookup" && what != "corvid") {
    state_.Fail(
        "expected: fail allocation NTH, fail lookup SERVICE NTH RESULT or fail corvid "
        "OPERATION NTH RESULT");
  }
  state_.Count(
      args, 5, 5,
      what == "lookup" ? "fail lookup SERVICE NTH RESULT" : "fail corvid OPERATION NTH RESULT");
  // The step is kept local until the service or operation, the number and the result have all been
  // read; only then does it join the list. For example, "fail corvid FinishCreation 2 0x80000001"
  // gives operation FinishCreation, nth 2 and result -2147483647.
  Step step = NewStep(what == "lookup" ? Step::kFailLookup : Step::kFailCorvid);
  if (what == "lookup") {
    step.service = Service(args[2]);
  } else {
    step.operation = Operation(args[2]);
  }
  step.nth = Nth(args[3]);
  step.result = static_cast<int32_t>(Bits(args[4], 32, "the result", state_.line));
  state_.scenario.steps.push_back(step);
}

// factory
void RunBlockReader::FactoryStep(const std::vector<Token>& args,
                                 const std::optional<std::string>&) {
  state_.Count(args, 1, 1, "factory");
  // Only one factory can be held at a time, but a new factory step is accepted once release
  // factory has cleared the flag.
  if (factoryHeld_) state_.Fail("the factory is held already: release factory first");
  factoryHeld_ = true;
  AddStep(Step::kFactory);
}

// "-> RESULT" after a step: one code, then nothing but a comment.
std::optional<int32_t> RunBlockReader::ResultAfterArrow(
    const std::optional<std::string>& expectation) const {
  // No arrow at all gives none, while an arrow with nothing after it is an empty string and fails
  // below, as end stays 0.
  if (!expectation) return std::nullopt;
  size_t end = 0;
  while (end < expectation->size() && !IsSpace((*expectation)[end])) ++end;
  // For "0x80000001 # why", end is 10 and rest is "# why", which is accepted. The blank before #
  // matters: in "0x80000001#why" the whole text is taken as the code and refused as a number.
  const std::string rest = Trimmed(expectation->substr(end));
  if (end == 0 || (!rest.empty() && rest[0] != '#')) {
    state_.Fail("after \"->\" one result code is expected, then at most a comment");
  }
  size_t at = 0;
  const Token code = ReadWord(expectation->substr(0, end), &at, state_.line);
  return static_cast<int32_t>(Bits(code, 32, "the expected result", state_.line));
}

// create [-> RESULT]
void RunBlockReader::CreateStep(const std::vector<Token>& args,
                                const std::optional<std::string>& expectation) {
  state_.Count(args, 1, 1, "create [-> RESULT]");
  // This tests for kNone rather than kAlive, so a second create is refused even after a failed
  // creation or a release.
  if (plugin_ != Plugin::kNone) state_.Fail("a run block creates one plug-in");
  const std::optional<int32_t> expected = ResultAfterArrow(expectation);
  // Result codes are signed here, so a failure is a negative value: 0x80000000 is read as
  // -2147483648 and passes, while 0 and 0x7fffffff are refused.
  if (expected && *expected >= 0) {
    state_.Fail(
        "create -> RESULT names the failure the creation gives (0x80000000 or more); a "
        "creation that succeeds is create alone");
  }
  // An expected failure is recorded as kFailed, which makes NeedPlugin refuse later steps that
  // would use a plug-in that is not there.
  plugin_ = expected ? Plugin::kFailed : Plugin::kAlive;
  AddStep(Step::kCreate).expected = expected;
}

// A step that works on the plug-in: made above, expected to be made, not released.
void RunBlockReader::NeedPlugin(const std::string& step) const {
  // Each state other than kAlive has its own message, so the writer learns which earlier line
  // rules the step out.
  if (plugin_ == Plugin::kNone) state_.Fail(step + " needs a create step above");
  if (plugin_ == Plugin::kFailed) {
    state_.Fail(step + " needs the plug-in, and the creation above is expected to fail");
  }
  if (plugin_ == Plugin::kReleased) state_.Fail(step + " needs the plug-in, released above");
}

// can-unload [-> RESULT]
void RunBlockReader::CanUnloadStep(const std::vector<Token>& args,
                                   const std::optional<std::string>& expectation) {
  state_.Count(args, 1, 1, "can-unload [-> RESULT]");
  const std::optional<int32_t> expected = ResultAfterArrow(expectation);
  // There is no NeedPlugin here: the module can be asked before a creation, after a failed one or
  // after the release.
  AddStep(Step::kCanUnload).expected = expected;
}

// secondary-method
void RunBlockReader::SecondaryMethodStep(const std::vector<Token>& args,
                                         const std::optional<std::string>&) {
  state_.Count(args, 1, 1, "secondary-method");
  NeedPlugin("secondary-method");
  AddStep(Step::kSecondaryMethod);
}

// subscribe NAME [CLASS ID...] [-> RESULT], under run
void RunBlockReader::SubscribeStep(const std::vector<Token>& args,
                                   const std::optional<std::string>& expectation) {
  // The keyword and the name make two tokens and each key adds a class and an id, so a valid count
  // is even: 2 or 4 pass, while 3 is a class without its id.
  if (args.size() < 2 || args.size() % 2 != 0) {
    state_.Fail("expected: subscribe NAME [CLASS ID...] [-> RESULT]");
  }
  NeedPlugin("subscribe");
  Step step = NewStep(Step::kSubscribe);
  step.subscriber = state_.BuiltinSubscriber(args[1], "subscribe");
  // Keys start at the third token. With none given, step.keys stays empty, which stands for the
  // subscriber's own keys.
  state_.AddKeys(args, 2, &step.keys);
  step.expected = ResultAfterArrow(expectation);
  state_.scenario.steps.push_back(step);
}

// unsubscribe NAME
void RunBlockReader::UnsubscribeStep(const std::vector<Token>& args,
                                     const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "unsubscribe NAME");
  NeedPlugin("unsubscribe");
  const size_t subscriber = state_.BuiltinSubscriber(args[1], "unsubscribe");
  AddStep(Step::kUnsubscribe).subscriber = subscriber;
}

// references
void RunBlockReader::ReferencesStep(const std::vector<Token>& args,
                                    const std::optional<std::string>&) {
  state_.Count(args, 1, 1, "references");
  AddStep(Step::kReferences);
}

// release factory, release plugin
void RunBlockReader::ReleaseStep(const std::vector<Token>& args,
                                 const std::optional<std::string>&) {
  state_.Count(args, 2, 2, "release factory or release plugin");
  // Quoting the word makes it "", which falls through to the failure at the end.
  const std::string what = args[1].quoted ? "" : args[1].written;
  if (what == "factory") {
    if (!factoryHeld_) state_.Fail("release factory needs a factory step above");
    factoryHeld_ = false;
    AddStep(Step::kReleaseFactory);
  } else if (what == "plugin") {
    NeedPlugin("release plugin");
    // Nothing leads out of kReleased, so from here on steps that need the plug-in, and another
    // create, are refused. The held factory is tracked apart and may be released before or after.
    plugin_ = Plugin::kReleased;
    AddStep(Step::kReleasePlugin);
  } else {
    state_.Fail("expected: release factory or release plugin");
  }
}

}  // namespace scenarios::parsing
