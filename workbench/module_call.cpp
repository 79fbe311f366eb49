#include "workbench/module_call.h"
#include "workbench/child_marker.h"
#include "workbench/crash_handlers.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <typeinfo>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "client/runtime_checks.h"
#include "scenario/report.h"
#include "workbench/fault_guards.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace workbench {
namespace {

using hdcorvid::IMessageSubscriber;
using hdcorvid::MessageKey;
namespace result = zel::result;

// "a C++ exception of type 'std::runtime_error' (what(): "...")", as far as this C++ runtime
// tells the type of the exception being handled: called inside its catch block.
std::string CaughtCppException(const std::string& what) {
  std::string words = "a C++ exception";
#if defined(__GLIBCXX__)
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    int status = -1;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &free);
    words += " of type '" + std::string(status == 0 && name ? name.get() : type->name()) + "'";
  }
#endif
  if (!what.empty()) words += " (what(): \"" + what + "\")";
  return words;
}

// The frames as the lines after a finding's: each begins with a line end.
[[maybe_unused]] std::string FramesBelow(const std::string& frames) {
  if (frames.empty()) return "";
  return "\n" + frames.substr(0, frames.find_last_not_of('\n') + 1);
}

}  // namespace

zel::ResultCode ModuleCall::Make(size_t index, const std::string& name, IMessageSubscriber* user,
                                 const MessageKey* key, hdcorvid::IPropertyContainer* view) {
  CallRecord& call = log_.NewCall(index);
  call.view = std::make_unique<TracedContainer>(book_, call, TracedContainer::Role::kView, view);
  const std::string who = "PROBLEM: " + name + ", " + call.delivery + ": ProcessMessage";
  const std::string hang =
      who + " did not return within " + std::to_string(options_.timeoutMs) +
      " ms (--timeout-ms): an endless loop or a blocking wait; return from ProcessMessage "
      "promptly and do lengthy work on a thread of your own";
  const std::string crash = who + " crashed the process\n";
  const MessageKey* lentKey = keys_.Lend(*key, call.delivery);
  TraceBook::CallScope current(call);
  client::RuntimeCheckTarget checks(&call.runtimeCheckReports);
  CrashNote note(crash);
  const DeliveryOnThread* delivery = DeliveryScope::Current();
  MarkedCall marked(delivery != nullptr ? delivery->thread : 0, name + ", " + call.delivery);
  Watchdog::Watch watch(watchdog_, hang);
  StateGuard state;
  const auto start = std::chrono::steady_clock::now();
  call.returned = Guarded(user, lentKey != nullptr ? lentKey : key, call);
  const double total =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  call.milliseconds = std::max(0.0, total - call.standInNanoseconds.load() / 1e6);
  ReportStateChanges(call, state.Compare());
  call.view->End();
  keys_.Retire(lentKey);
  return call.returned;
}

// One finding for each check whose state the call left changed.
void ModuleCall::ReportStateChanges(const CallRecord& call,
                                    const std::vector<StateChange>& changes) {
  for (size_t i = 0; i < changes.size(); ++i) {
    std::vector<StateChange> same;
    bool seen = false;
    for (size_t k = 0; k < changes.size(); ++k) {
      if (changes[k].check != changes[i].check) continue;
      seen = k < i;
      if (seen) break;
      same.push_back(changes[k]);
    }
    if (seen) continue;
    book_.Find(call.subscriber, changes[i].check,
               call.delivery + ": ProcessMessage " + StateChangeWords(same));
  }
}

zel::ResultCode ModuleCall::Guarded(IMessageSubscriber* user, const MessageKey* key,
                                    CallRecord& call) {
#if defined(_WIN32) && defined(__i386__)
  zel::ResultCode code = result::kNoError;
  CaughtDetails details;
  const std::optional<uint32_t> raised =
      CatchStructuredException([&] { code = CatchingCpp(user, key, call); }, &details);
  if (!raised) return code;
  call.standInNanoseconds += details.nanoseconds;
  return Caught(call, *raised, details);
#else
  return CatchingCpp(user, key, call);
#endif
}

#if defined(_WIN32) && defined(__i386__)
zel::ResultCode ModuleCall::Caught(CallRecord& call, uint32_t raised,
                                   const CaughtDetails& details) {
  call.abandonedBy = "the structured exception " + StructuredExceptionText(raised);
  if (!details.cppException.empty()) call.abandonedBy += ", " + details.cppException;
  constexpr uint32_t kStackOverflow = 0xC00000FDu;
  if (raised == kStackOverflow) {
    const bool restored = RestoreStackGuard();
    book_.Find(call.subscriber, Check::kStackOverflow,
               call.delivery + ": a stack overflow (" + StructuredExceptionText(raised) +
                   ") in ProcessMessage: too deep a recursion or too large locals; the " +
                   "workbench caught it" +
                   (restored ? ", gave the thread its guard page back and went on" : "") +
                   FramesBelow(details.frames));
    if (!restored) EndAfterStackOverflow();
    return result::kUnexpected;
  }
  if (const char* delivery = KeyPages::RetiredAt(details.faultAddress)) {
    book_.Find(call.subscriber, Check::kKeptKey,
               call.delivery + ": it read the key of " + delivery +
                   " after that delivery ended (an access violation, caught): the key is lent "
                   "for the call only, copy the MessageKey to keep it" +
                   FramesBelow(details.frames));
    return result::kUnexpected;
  }
  book_.Find(call.subscriber, Check::kStructuredException,
             call.delivery + ": " + call.abandonedBy +
                 " left ProcessMessage; the workbench caught it and went on" +
                 FramesBelow(details.frames));
  return result::kUnexpected;
}

void ModuleCall::EndAfterStackOverflow() {
  flushFindings_();
  puts(
      "The thread's guard page could not be restored after the stack overflow: the run "
      "ends here.");
  if (ChildPage() != nullptr) {
    NoteReportedByChild();
  } else {
    printf("Result: %d problem(s); see the PROBLEM lines above.\n", scenarios::Problems());
  }
  fflush(stdout);
  _Exit(1);
}
#endif

zel::ResultCode ModuleCall::CatchingCpp(IMessageSubscriber* user, const MessageKey* key,
                                        CallRecord& call) {
  try {
    return user->ProcessMessage(key, call.view.get());
  } catch (const std::exception& error) {
    call.abandonedBy = CaughtCppException(error.what());
  } catch (...) {
    call.abandonedBy = CaughtCppException("");
  }
  book_.Find(call.subscriber, Check::kCppException,
             call.delivery + ": " + call.abandonedBy +
                 " left ProcessMessage; the workbench caught it and went on: catch every "
                 "exception inside ProcessMessage, no exception may leave a call of the module's");
  return result::kUnexpected;
}

}  // namespace workbench
