/*
 * Builds the scenario's SubscriberDefs from the lines of subscriber blocks. The subscriber line
 * appends a definition and the lines after it change the last one in the list, so it has to come
 * first. Its fromModule flag decides what may follow: actions are for built-in subscribers,
 * may-miss and may-vary for module ones, and keys for both. Actions are kept in the order they are
 * written.
 */
#include "scenario/subscriber_reader.h"

namespace scenarios::parsing {

// subscriber NAME [module]
void SubscriberReader::Subscriber(const std::vector<Token>& args,
                                  const std::optional<std::string>&) {
  state_.Count(args, 2, 3, "subscriber NAME [module]");
  SubscriberDef subscriber;
  subscriber.name = Name(args[1], "a subscriber name", state_.line);
  subscriber.line = state_.line;
  if (args.size() == 3) {
    if (args[2].quoted || args[2].written != "module") {
      state_.Fail("after the subscriber's name only module may follow");
    }
    subscriber.fromModule = true;
  }
  for (const SubscriberDef& other : state_.scenario.subscribers) {
    if (other.name == subscriber.name) state_.Fail("subscriber " + other.name + " appears twice");
  }
  state_.scenario.subscribers.push_back(subscriber);
  state_.block = Block::kSubscriber;
}

// subscribe CLASS ID [CLASS ID...]
void SubscriberReader::Subscribe(const std::vector<Token>& args,
                                 const std::optional<std::string>&) {
  // The count includes the keyword, so whole CLASS ID pairs give an odd number: "subscribe 1 2 1
  // 3" has 5 tokens, while "subscribe 1 2 3" has 4 and is refused.
  if (args.size() < 3 || args.size() % 2 == 0) state_.Fail("expected: subscribe CLASS ID...");
  state_.AddKeys(args, 1, &state_.scenario.subscribers.back().keys);
}

void SubscriberReader::ModuleDeclaration(const std::vector<Token>& args,
                                         const std::optional<std::string>&) {
  SubscriberDef& subscriber = state_.scenario.subscribers.back();
  const std::string& keyword = args[0].written;
  if (!subscriber.fromModule) {
    state_.Fail(keyword + " under a built-in subscriber: it belongs to a module subscriber");
  }
  if (keyword == "may-vary") {
    state_.Count(args, 1, 1, "may-vary");
    if (subscriber.mayVary) state_.Fail("may-vary appears twice");
    subscriber.mayVary = true;
    return;
  }
  // Whatever is not may-vary is handled as may-miss, so a further keyword sent here needs its own
  // branch above.
  if (args.size() < 2) state_.Fail("expected: may-miss PATH-OR-NAME...");
  for (size_t i = 1; i < args.size(); ++i) {
    // Each entry is stored before the next is checked, so a repeat is found within one line as
    // well as across several.
    for (const Text16& earlier : subscriber.mayMiss) {
      if (earlier == args[i].text) state_.Fail("may-miss names " + args[i].written + " twice");
    }
    subscriber.mayMiss.push_back(args[i].text);
  }
}

void SubscriberReader::SubscriberAction(const std::vector<Token>& args,
                                        const std::optional<std::string>& expectation) {
  const std::string& keyword = args[0].written;
  if (state_.scenario.subscribers.back().fromModule) {
    state_.Fail(keyword +
                " under a module subscriber: its lines are subscribe, may-miss and may-vary "
                "lines only, the subscriber module decides what it does");
  }
  // The action starts as kBrowse, and the last branch below only checks the token count. A new
  // keyword without a branch of its own would therefore be stored as a browse.
  Action action{state_.line, Action::kBrowse, {}, "", 0, std::nullopt};
  if (expectation) action.expected = ReadExpectation(*expectation, state_.line);
  if (keyword == "read") {
    state_.Count(args, 2, 2, "read PATH [-> EXPECTED]");
    action.kind = Action::kReadField;
    action.text = args[1].text;
    action.written = args[1].written;
  } else if (keyword == "read-property" && args.size() == 2) {
    // The token count picks the form: "read-property 5" is by id, with number 5. Any other count
    // falls to the next branch, which insists on three tokens, so this test has to come first.
    action.kind = Action::kReadPropertyById;
    action.number = Unsigned32(args[1], "a property id", state_.line);
  } else if (keyword == "read-property") {
    state_.Count(args, 3, 3, "read-property ID or read-property NAME SELECTOR");
    action.kind = Action::kReadPropertyByName;
    action.text = args[1].text;
    action.written = args[1].written;
    action.number = Unsigned32(args[2], "a selector", state_.line);
  } else if (keyword == "result") {
    state_.Count(args, 2, 2, "result NUMBER");
    action.kind = Action::kSetResult;
    // The number is held unsigned, while Stage::ResultFor gives a result as int32_t.
    action.number = static_cast<uint32_t>(Bits(args[1], 32, "the result", state_.line));
  } else {
    state_.Count(args, 1, 1, "browse");
  }
  state_.scenario.subscribers.back().actions.push_back(action);
}

}  // namespace scenarios::parsing
