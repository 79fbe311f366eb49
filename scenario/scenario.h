// A scenario: structure types, messages and subscribers, read from the text format
// described in docs/scenario-format.md.
#pragma once

#include <stdint.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zel/abi.h"

namespace scenarios {

typedef std::basic_string<zel::char16> Text16;

// A scenario text that cannot be read: the line it stops at (1-based) and why.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// How a field is laid out in a serialized structure and what values it accepts.
enum class FieldKind {
  kUInt8,   // type 2
  kBytes,   // type 2 with the sequence flag: pointer and count
  kUInt16,  // type 3
  kInt32,   // type 4
  kInt64,   // type 5
  kUInt32,  // type 6
  kChar16,  // type 17
  kInline,  // type 48: size bytes inline
  kText,    // type 56: pointer and length in characters
  kNested,  // type 66 and above: a structure type of the scenario, inline
  kOpaque,  // any other code: four bytes nothing converts
};

struct FieldDef {
  std::string name;
  FieldKind kind;
  uint32_t type;   // the record's type code
  uint32_t flags;  // the record's flags: the sequence flag or 0
  uint32_t size;   // the record's size: the byte count of an inline field, else 0
  size_t nested;   // for kNested: index into Scenario::structures
  // Where the field lies from the start of its structure, as a recorded descriptor said;
  // none: after the field before it, naturally aligned.
  std::optional<uint32_t> offset;
};

struct StructureDef {
  std::string name;
  uint32_t typeId;
  std::vector<FieldDef> fields;
};

// A value for one leaf field of a message's structure.
struct FieldValue {
  std::string path;            // as written, for messages
  std::vector<size_t> fields;  // field indexes from the message's structure to the leaf
  int64_t number = 0;          // integer kinds
  std::vector<uint8_t> bytes;  // kBytes and kInline
  Text16 text;                 // kText
};

struct PropertyDef {
  uint32_t id;
  std::vector<uint8_t> bytes;
};

struct ChildDef {
  std::string node;
  bool prepared;  // Corvid prepares it: it enumerates and has no IO object of its own
};

struct MessageDef {
  int line;
  uint32_t messageClass;
  uint32_t messageId;
  std::optional<size_t> structure;  // index into Scenario::structures; none: no message data
  std::vector<FieldValue> values;
  std::optional<std::string> objectNode;  // the message comes with a Corvid object
  std::vector<PropertyDef> properties;
  std::vector<ChildDef> children;
  std::optional<int32_t> expectedResult;
  std::vector<size_t> idle;  // indexes into Scenario::subscribers: called, take no action
};

// What a step should give: a result code and the Variant's description ("unchanged" when
// the call left it alone).
struct Expectation {
  int32_t result;
  std::string variant;
};

struct Action {
  enum Kind { kReadField, kReadPropertyById, kReadPropertyByName, kSetResult, kBrowse };
  int line;
  Kind kind;
  Text16 text;          // the path or the property name
  std::string written;  // the path or the property name as written
  uint32_t number = 0;  // the property id, the selector or the result's bits
  std::optional<Expectation> expected;
};

struct MessageKeyDef {
  uint32_t messageClass;
  uint32_t messageId;
};

struct SubscriberDef {
  std::string name;
  std::vector<MessageKeyDef> keys;
  std::vector<Action> actions;
  int line = 0;             // of its subscriber line
  bool fromModule = false;  // made by the subscriber module (--subscriber-module); no actions
  // A module subscriber's: paths and property names it reads knowing they may be missing
  // (may-miss), and whether its result may differ between deliveries of a message (may-vary).
  std::vector<Text16> mayMiss;
  bool mayVary = false;
};

// A host service a step takes away or makes a lookup of fail.
enum class HostService { kAllocator, kTracer, kRootProvider };

// One step of a run block, taken in file order in place of the default run.
struct Step {
  enum Kind {
    kWithout,          // the host stops offering service
    kFailLookup,       // the nth lookup of service from here gives result
    kFailAllocation,   // the host allocator's nth allocation from here fails
    kFailCorvid,       // Corvid's nth call of operation from here gives result, without effect
    kFactory,          // zelGetObjectFactory; the factory is held until kReleaseFactory
    kCreate,           // CreateInstance(IMessageSubscription), through the held factory if any
    kCanUnload,        // zelCanUnloadModule
    kSecondaryMethod,  // QueryInterface(IPluginSecondary), SecondaryMethod, that reference's
                       // Release
    kSubscribe,        // Subscribe of subscriber with keys, or its own keys when keys is empty
    kUnsubscribe,      // Unsubscribe of subscriber
    kReferences,       // each subscriber's reference count
    kReleaseFactory,
    kReleasePlugin,  // the plug-in's last Release, whoever is still subscribed
  };
  int line = 0;
  Kind kind = kWithout;
  HostService service = HostService::kAllocator;
  std::string operation;  // kFailCorvid: the operation's name as Corvid's calls are listed
  uint32_t nth = 0;       // the fail steps: 1 = the next call
  int32_t result = 0;     // kFailLookup and kFailCorvid: what the failing call gives
  size_t subscriber = 0;  // kSubscribe and kUnsubscribe: index into Scenario::subscribers
  std::vector<MessageKeyDef> keys;
  // "-> RESULT": what kCreate and kCanUnload give; what kSubscribe gives when the subscriber
  // is not subscribed (a subscribed one's Subscribe is refused).
  std::optional<int32_t> expected;
};

// What the Corvid root's ResolvePropertyId answers for (name, selector).
struct ResolutionDef {
  Text16 name;
  uint32_t selector;
  uint32_t propertyId;
};

struct Scenario {
  std::vector<StructureDef> structures;
  std::vector<MessageDef> messages;
  std::vector<SubscriberDef> subscribers;
  std::vector<ResolutionDef> resolutions;
  std::optional<int> runLine;  // the run block's line; with one, steps replace the default run
  std::vector<Step> steps;
  // The version its first line names when the text is a recording of a host's deliveries.
  std::optional<uint32_t> recordingVersion;
};

// Throws ScenarioError for the first line that does not follow the format.
Scenario ParseScenario(const std::string& text);

}  // namespace scenarios
