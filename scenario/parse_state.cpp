#include "scenario/parse_state.h"

namespace scenarios::parsing {

void ParseState::Count(const std::vector<Token>& args, size_t least, size_t most,
                       const char* form) {
  if (args.size() < least || args.size() > most) Fail(std::string("expected: ") + form);
}

// The (CLASS, ID) pairs from args[first] on; a key appears once.
void ParseState::AddKeys(const std::vector<Token>& args, size_t first,
                         std::vector<MessageKeyDef>* keys) {
  for (size_t i = first; i + 1 < args.size(); i += 2) {
    MessageKeyDef key{Unsigned32(args[i], "a message class", line),
                      Unsigned32(args[i + 1], "a message id", line)};
    for (const MessageKeyDef& other : *keys) {
      if (other.messageClass == key.messageClass && other.messageId == key.messageId) {
        Fail("the key (" + args[i].written + ", " + args[i + 1].written + ") is subscribed twice");
      }
    }
    keys->push_back(key);
  }
}

// The built-in subscriber named by token, defined above; keyword says what wants it.
size_t ParseState::BuiltinSubscriber(const Token& token, const std::string& keyword) {
  const std::string name = Name(token, "a subscriber name", line);
  for (size_t i = 0; i < scenario.subscribers.size(); ++i) {
    if (scenario.subscribers[i].name != name) continue;
    if (scenario.subscribers[i].fromModule) {
      Fail(keyword + ": subscriber " + name +
           " comes from a subscriber module, which decides what it does");
    }
    return i;
  }
  Fail("no subscriber named " + name + " is defined above");
}

}  // namespace scenarios::parsing
