/*
 * Probes a subscriber's QueryInterface with two ids and compares its reference count before and
 * after each. Both probes write broken rules to the trace book and measure the count with an
 * AddRef and Release pair. They run in a fixed order against the same starting count, so the first
 * must give back what it took before the second begins.
 */
#include "workbench/object_rules.h"

#include <string>

#include "client/result_description.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {
namespace {

using client::Described;

// Leaves the count unchanged, but the answer holds only while no other thread takes or releases a
// reference.
uint32_t CountOf(hdcorvid::IMessageSubscriber* user) {
  user->AddRef();
  return user->Release();
}

void CheckInterfaceZero(TraceBook& book, size_t index, hdcorvid::IMessageSubscriber* user,
                        uint32_t created) {
  void* out = nullptr;
  const zel::ResultCode code = user->QueryInterface(zel::iid::kObject, &out);
  const uint32_t afterOwn = CountOf(user);
  // The chain reports the first broken rule alone, since a wrong result makes the later
  // comparisons meaningless. The identity test goes through zel::IObject because a base class may
  // lie at another address than the derived pointer.
  if (zel::Failed(code) || out == nullptr) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface(0) gave " + Described(code) + (out == nullptr ? " and null" : "") +
                  ": every object answers interface 0 with itself and one more reference");
  } else if (out != static_cast<void*>(static_cast<zel::IObject*>(user))) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface(0) gave another object than the subscriber itself");
  } else if (afterOwn != created + 1) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface(0) gave itself but its count went from " + std::to_string(created) +
                  " to " + std::to_string(afterOwn) + ": it must take exactly one reference");
  }
  // Gives back as many references as the count rose: from 1 to 2 is one Release, from 1 to 3 two,
  // and none if it did not rise.
  for (uint32_t taken = afterOwn; taken > created; --taken) user->Release();
}

void CheckUnknownInterface(TraceBook& book, size_t index, hdcorvid::IMessageSubscriber* user,
                           uint32_t created) {
  constexpr zel::InterfaceId kUnknown = 0x5EB5C0DEu;
  void* out = nullptr;
  const zel::ResultCode code = user->QueryInterface(kUnknown, &out);
  const uint32_t afterUnknown = CountOf(user);
  if (zel::Succeeded(code)) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface of an unknown id (0x5eb5c0de) gave " + Described(code) +
                  (out == nullptr ? " with null" : "") +
                  ": an id it does not implement is a failure (0x80000001) with null");
    // A wrongly successful answer may have taken references, so they are given back here, down to
    // the count before the call.
    for (uint32_t taken = afterUnknown; taken > created; --taken) user->Release();
  } else if (out != nullptr) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface of an unknown id (0x5eb5c0de) failed but left *out non-null: a "
              "failure writes null");
  } else if (afterUnknown != created) {
    book.Find(index, Check::kObjectRules,
              "QueryInterface of an unknown id (0x5eb5c0de) failed but its count went from " +
                  std::to_string(created) + " to " + std::to_string(afterUnknown));
  }
}

}  // namespace

// The second check compares with the same created count, which is right because the first has
// released its extra references.
void CheckObjectRules(TraceBook& book, size_t index, hdcorvid::IMessageSubscriber* user,
                      uint32_t created) {
  CheckInterfaceZero(book, index, user, created);
  CheckUnknownInterface(book, index, user, created);
}

}  // namespace workbench
