/*
 * Runs generated deliveries in processes of this same program and keeps those that fail as small
 * scenario files in the findings folder. FuzzRun first replays the files kept earlier, then works
 * in batches: it writes a generated scenario, runs it, and reads the indexes of the failed
 * messages from a file in the format NoteFailedMessage writes. A failure it picks is cut down to
 * one message by ReproducerOf and shrunk by Minimised, which tries smaller candidates in further
 * runs. Exit statuses steer this: 0 means no problem found, 1 a problem, 2 a run that could not be
 * made.
 */
#include "workbench/fuzz_run.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "scenario/scenario_writer.h"
#include "workbench/child_process.h"
#include "workbench/command_line.h"
#include "workbench/generated_deliveries.h"
#include "workbench/junit_report.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace workbench {
namespace {

namespace fs = std::filesystem;
using scenarios::MessageDef;
using scenarios::Scenario;

// Paths travel as narrow text in the ANSI code page, as the command line gave them and as fopen
// and CreateProcessA take them; std::filesystem's narrow form on Windows is another encoding,
// so every crossing between the two goes through the wide form.
fs::path PathOf(const std::string& text) {
#if defined(_WIN32)
  // The first call, without a buffer, only returns the length needed; the second fills the string
  // made to that size.
  const int length =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return fs::path(wide);
#else
  return fs::path(text);
#endif
}

// The way back from PathOf. Paths built here pass through it before they are printed, opened with
// C functions or put on a command line.
std::string TextOf(const fs::path& path) {
#if defined(_WIN32)
  const std::wstring wide = path.wstring();
  const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
#else
  return path.string();
#endif
}

// Findings minimised in one run; the other failing deliveries are counted.
constexpr size_t kMostFindings = 10;
// Workbench runs that minimising one reproducer may make.
constexpr unsigned kMostTrials = 24;

// The name depends on the text alone, so the same reproducer gets the same name in every run; Keep
// relies on that to recognise one it already has. Padding to 16 digits keeps the names equally
// long.
std::string HashName(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
  char name[40];
  snprintf(name, sizeof name, "finding-%016llx.txt", static_cast<unsigned long long>(hash));
  return name;
}

// A run of this program with arguments; its output is this process's unless quiet. Its exit
// status; 2 when it cannot start.
int RunProgram(const std::vector<std::string>& arguments, bool quiet) {
  std::string why;
  // Text still in this process's buffer would otherwise appear after the output of the child,
  // which may write to the same place.
  fflush(stdout);
  std::unique_ptr<ChildProcess> child = ChildProcess::Start(
      ThisProgram(), arguments,
      [quiet](const std::string& line) {
        if (!quiet) fprintf(stderr, "%s\n", line.c_str());
      },
      &why, quiet ? std::function<void(const std::string&)>([](const std::string&) {}) : nullptr);
  if (!child) {
    fprintf(stderr, "the workbench cannot start a run of its own: %s\n", why.c_str());
    return 2;
  }
  for (;;) {
    if (const std::optional<unsigned long> code = child->Wait(50)) {
      // A status above 2 comes from a run that crashed or was ended from outside, such as
      // 0xC0000005 after an access violation on Windows. It counts as 1, a problem found, so
      // callers see only 0, 1 or 2.
      return *code <= 2 ? static_cast<int>(*code) : 1;
    }
  }
}

class FuzzRun {
 public:
  explicit FuzzRun(const FuzzRequest& request)
      : request_(request), folder_(PathOf(request.findings)), generated_(folder_ / "generated") {}

  int Run() {
    std::error_code error;
    fs::remove_all(generated_, error);  // the texts of an earlier run: each run writes its own
    fs::create_directories(generated_, error);
    if (error) {
      fprintf(stderr, "%s: the findings folder cannot be made: %s\n", request_.findings.c_str(),
              error.message().c_str());
      return 2;
    }
    printf("Findings folder: %s\n", request_.findings.c_str());
    // Comes before the batches because it also fills known_, by which Keep tells a new finding
    // from one already in the folder.
    int status = Replay();
    if (status == 2) return 2;
    const auto start = std::chrono::steady_clock::now();
    unsigned made = 0;
    for (unsigned batch = 0; MoreWanted(made, start); ++batch) {
      // Without a time budget one batch holds them all.
      const unsigned most = request_.seconds == 0 ? request_.count : kFuzzBatch;
      // The last batch is cut to what is left. If kFuzzBatch were 100, a count of 250 with a time
      // budget would give batches of 100, 100 and 50.
      const unsigned count = request_.count == 0 ? most : std::min(most, request_.count - made);
      unsigned delivered = 0;
      const int batchStatus = RunBatch(batch, count, &delivered);
      if (batchStatus == 2) return 2;
      // A problem in one batch stays in the result even when later batches pass.
      status = std::max(status, batchStatus);
      made += delivered;
      if (delivered < count) break;  // the scenario gives no more
    }
    printf("\n== Generated deliveries: %u, seed %llu; findings: %zu kept in %s\n", made,
           static_cast<unsigned long long>(request_.options.seed), kept_.size(),
           request_.findings.c_str());
    puts(status == 0 ? "Result: no problem found in the kept reproducers and the generated "
                       "deliveries."
                     : "Result: problems found; see the PROBLEM lines above.");
    return status;
  }

 private:
  // A count and a time budget may both be set, and the first one reached ends the run. The clock
  // is read only between batches: the first batch runs however short the budget, and a batch under
  // way is finished even when time is up.
  bool MoreWanted(unsigned made, std::chrono::steady_clock::time_point start) const {
    if (request_.count != 0 && made >= request_.count) return false;
    if (request_.seconds == 0) return made == 0 || request_.count != 0;
    return made == 0 ||
           std::chrono::steady_clock::now() - start < std::chrono::seconds(request_.seconds);
  }

  std::vector<std::string> Arguments(const std::string& scenario) const {
    std::vector<std::string> arguments = request_.arguments;
    // Generated messages hold paths no subscriber is meant to find: the read audit stays out.
    arguments.insert(arguments.end(),
                     {"--scenario", scenario, "--seed", std::to_string(request_.options.seed),
                      "--child-deliveries", "generated"});
    return arguments;
  }

  // Every file of the folder but the generated ones, each alone, in the order of their names.
  int Replay() {
    std::vector<fs::path> files;
    // The iterator doesn't descend into subfolders, so the scenarios under generated are not taken
    // for kept reproducers.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      if (entry.is_regular_file() && entry.path().extension() == ".txt") {
        files.push_back(entry.path());
      }
    }
    std::sort(files.begin(), files.end());
    int status = 0;
    for (const fs::path& file : files) {
      printf("\n== Replaying the kept reproducer %s\n", TextOf(file).c_str());
      const int replayed = RunProgram(Arguments(TextOf(file)), false);
      if (replayed == 2) {
        printf("PROBLEM: the kept reproducer %s cannot be replayed (exit status 2)\n",
               TextOf(file).c_str());
      }
      // A reproducer that cannot be replayed counts as a problem and not as status 2, so one
      // unreadable file doesn't stop the other replays or the batches.
      status = std::max(status, replayed == 0 ? 0 : 1);
      known_.insert(TextOf(file.filename()));
    }
    return status;
  }

  int RunBatch(unsigned batch, unsigned count, unsigned* delivered) {
    const GeneratedScenario made =
        GenerateDeliveries(request_.scenario, request_.options.seed, count, batch);
    *delivered = static_cast<unsigned>(made.generated.size());
    // Reported as no problem; Run sees that fewer were delivered than asked for and stops.
    if (made.generated.empty()) return 0;
    const std::string text = WriteGenerated(request_.scenario, made);
    const std::string stem =
        "seed-" + std::to_string(request_.options.seed) + "-" + std::to_string(batch + 1);
    const fs::path file = generated_ / (stem + ".txt");
    const fs::path failures = generated_ / (stem + ".failed");
    std::string why;
    // Failures are appended to this file, so an older one would add its indexes to those of this
    // batch.
    fs::remove(failures);
    if (!WriteWholeFile(TextOf(file), text, &why)) {
      fprintf(stderr, "%s: %s\n", TextOf(file).c_str(), why.c_str());
      return 2;
    }
    printf(
        "\n== Generated deliveries, batch %u: %u from %s and the seed, in %s (the PROBLEM "
        "lines name its lines)\n",
        batch + 1, *delivered, request_.scenarioFile.c_str(), TextOf(file).c_str());
    std::vector<std::string> arguments = Arguments(TextOf(file));
    arguments.insert(arguments.end(), {"--child-failures", TextOf(failures)});
    if (!request_.options.junitFile.empty() && batch == 0) {
      arguments.insert(arguments.end(), {"--junit", request_.options.junitFile});
    }
    const int status = RunProgram(arguments, false);
    if (status == 2) return 2;
    // The text is parsed again so that each message carries its line in the written file, the
    // number that Keep prints. The findings are collected only once the run has ended and its list
    // is complete.
    KeepFindings(scenarios::ParseScenario(text), made, Failed(failures));
    return status;
  }

  // A file that doesn't exist reads as no failures, which is what a batch without any leaves
  // behind. The set drops repeats, so a message that failed in several rounds is handled once, and
  // in index order.
  static std::set<size_t> Failed(const fs::path& file) {
    std::set<size_t> failed;
    std::ifstream in(file);
    for (size_t index; in >> index;) failed.insert(index);
    return failed;
  }

  void KeepFindings(const Scenario& whole, const GeneratedScenario& made,
                    const std::set<size_t>& failed) {
    // The batch holds the scenario's own messages first and the generated ones after them. With 3
    // authored messages, failed index 5 is generated[2], and indexes 0 to 2 are passed over as
    // authored.
    const size_t authored = request_.scenario.messages.size();
    // Collected in a pass of its own, because a single variant may come later in the order than a
    // combination that contains it.
    std::set<std::string> failedKinds;
    for (size_t index : failed) {
      if (index >= authored) failedKinds.insert(made.generated[index - authored].what);
    }
    size_t skipped = 0;
    for (size_t index : failed) {
      if (index < authored || index >= whole.messages.size()) continue;
      const std::string& what = made.generated[index - authored].what;
      // The separator is 6 characters long, hence the 6 below: in "A, and B" it is found at 1, the
      // first variant is "A" and the second starts at 7.
      const size_t and_ = what.find(", and ");
      // A combination one of whose two variants failed alone says nothing more.
      if (and_ != std::string::npos && (failedKinds.count(what.substr(0, and_)) != 0 ||
                                        failedKinds.count(what.substr(and_ + 6)) != 0)) {
        continue;
      }
      // tried_ counts over all batches of the run, and includes findings that turn out to be known
      // already, since minimising those takes just as many trial runs.
      if (tried_ == kMostFindings) {
        ++skipped;
        continue;
      }
      ++tried_;
      Keep(whole, index, what);
    }
    if (skipped != 0) {
      printf(
          "%zu more failing generated deliveries were not made into reproducers (at most %zu "
          "a run)\n",
          skipped, kMostFindings);
    }
  }

  // Shrinks one failing message and stores the result under a name made from its text. Nothing is
  // written to the findings folder itself until minimising is done.
  void Keep(const Scenario& whole, size_t index, const std::string& what) {
    const std::string line = std::to_string(whole.messages[index].line);
    const fs::path trial = generated_ / "trial.txt";
    unsigned trials = 0;
    const Scenario minimal = Minimised(
        ReproducerOf(whole, index),
        [&](const Scenario& candidate) {
          ++trials;
          std::string why;
          if (!WriteWholeFile(TextOf(trial), scenarios::WriteScenario(candidate), &why)) {
            return false;
          }
          std::vector<std::string> arguments = Arguments(TextOf(trial));
          arguments.push_back("--in-process");
          // Only 1 counts as still failing. A candidate that the program cannot run gives 2 and is
          // turned down, so a change that breaks the scenario itself is not kept.
          return RunProgram(arguments, true) == 1;
        },
        kMostTrials);
    fs::remove(trial);
    // The description is part of the hashed text: two findings share a file only when both the
    // description and the minimal scenario agree.
    const std::string text = "# " + what + "\n" + scenarios::WriteScenario(minimal);
    const std::string name = HashName(text);
    const fs::path file = folder_ / name;
    if (known_.count(name) != 0) {
      printf("The message of line %s (%s) fails as the kept reproducer %s does\n", line.c_str(),
             what.c_str(), TextOf(file).c_str());
      return;
    }
    std::string why;
    if (!WriteWholeFile(TextOf(file), text, &why)) {
      fprintf(stderr, "%s: %s\n", TextOf(file).c_str(), why.c_str());
      return;
    }
    // Noted at once, so that a later failure in this same run that shrinks to the same text is
    // recognised too.
    known_.insert(name);
    kept_.push_back(TextOf(file));
    printf(
        "Reproducer: %s replays the message of line %s (%s) alone with --scenario; %u "
        "trial run(s) made it minimal\n",
        TextOf(file).c_str(), line.c_str(), what.c_str(), trials);
  }

  const FuzzRequest& request_;
  const fs::path folder_, generated_;
  std::set<std::string> known_;
  std::vector<std::string> kept_;
  size_t tried_ = 0;
};

// The structure types reachable from the message's, in their order, the others dropped.
void KeepNeededStructures(Scenario& scenario) {
  std::vector<bool> needed(scenario.structures.size(), false);
  std::function<void(size_t)> need = [&](size_t index) {
    // Marking before descending visits each type once and ends the recursion even if types refer
    // to each other in a circle.
    if (needed[index]) return;
    needed[index] = true;
    for (const scenarios::FieldDef& field : scenario.structures[index].fields) {
      if (field.kind == scenarios::FieldKind::kNested) need(field.nested);
    }
  };
  for (const MessageDef& message : scenario.messages) {
    if (message.structure) need(*message.structure);
  }
  // Maps old indexes to new ones. If types 0 and 2 of three are needed, moved[2] becomes 1, and
  // every reference to type 2 must be rewritten to 1, in nested fields as well as in messages.
  std::vector<size_t> moved(scenario.structures.size());
  std::vector<scenarios::StructureDef> kept;
  for (size_t i = 0; i < scenario.structures.size(); ++i) {
    if (!needed[i]) continue;
    moved[i] = kept.size();
    kept.push_back(std::move(scenario.structures[i]));
  }
  for (scenarios::StructureDef& structure : kept) {
    for (scenarios::FieldDef& field : structure.fields) {
      if (field.kind == scenarios::FieldKind::kNested) field.nested = moved[field.nested];
    }
  }
  for (MessageDef& message : scenario.messages) {
    if (message.structure) message.structure = moved[*message.structure];
  }
  scenario.structures = std::move(kept);
}

// Tries each change in turn on the reproducer, keeping those after which it still fails.
class Reducer {
 public:
  Reducer(Scenario reproducer, const std::function<bool(const Scenario&)>& stillFails,
          unsigned trials)
      : current_(std::move(reproducer)), stillFails_(stillFails), trials_(trials) {}

  // True when the change was kept.
  bool Try(const std::function<bool(Scenario&)>& change) {
    if (trials_ == 0) return false;
    // The change is made on a copy, so a refused one leaves current_ as it was.
    Scenario candidate = current_;
    if (!change(candidate)) return false;  // nothing to drop
    KeepNeededStructures(candidate);
    // Only changes that reach stillFails_ use up a trial; one that finds nothing to drop costs
    // none. At 0 every further Try returns false, and what was reached so far is the result.
    --trials_;
    if (!stillFails_(candidate)) return false;
    current_ = std::move(candidate);
    return true;
  }

  // All of the list at once, else each alone, from the last.
  template <class Item>
  void DropEach(std::vector<Item> MessageDef::*list) {
    if (Try([&](Scenario& s) { return Clear(s.messages[0].*list); })) return;
    // Going from the last to the first keeps the remaining indexes valid: erasing item 4 doesn't
    // move items 0 to 3.
    for (size_t i = (current_.messages[0].*list).size(); i-- > 0;) {
      Try([&](Scenario& s) {
        auto& items = s.messages[0].*list;
        if (i >= items.size()) return false;
        items.erase(items.begin() + static_cast<ptrdiff_t>(i));
        return true;
      });
    }
  }

  // Made for lists too long to try item by item. Each step drops the first half or, if the failure
  // goes away, the second, until neither can go: 8 children may shrink to 4, 2 and 1 in as few as
  // three trials. With 5 children, half is 2, so a step leaves 3 or 2.
  void DropHalves(std::vector<scenarios::ChildDef>& (*list)(Scenario&)) {
    if (Try([&](Scenario& s) { return Clear(list(s)); })) return;
    for (bool dropped = true; dropped && list(current_).size() > 1;) {
      const size_t half = list(current_).size() / 2;
      dropped = Try([&](Scenario& s) {
                  list(s).erase(list(s).begin(), list(s).begin() + static_cast<ptrdiff_t>(half));
                  return true;
                }) ||
                Try([&](Scenario& s) {
                  list(s).erase(list(s).begin() + static_cast<ptrdiff_t>(half), list(s).end());
                  return true;
                });
    }
  }

  // Not const, so that Minimised can move the finished scenario out.
  Scenario& current() { return current_; }

 private:
  template <class List>
  static bool Clear(List& list) {
    if (list.empty()) return false;
    list.clear();
    return true;
  }

  Scenario current_;
  const std::function<bool(const Scenario&)>& stillFails_;
  unsigned trials_;
};

std::vector<scenarios::ChildDef>& ChildrenOf(Scenario& scenario) {
  return scenario.messages[0].children;
}

}  // namespace

int RunFuzz(const FuzzRequest& request) {
  return FuzzRun(request).Run();
}

// Appends one index per line and closes the file each time, so what was noted earlier survives a
// crash in a later message. An empty file name means that nobody wants the list.
void NoteFailedMessage(const std::string& file, size_t message) {
  if (file.empty()) return;
  std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(file.c_str(), "a"), &fclose);
  if (out) fprintf(out.get(), "%zu\n", message);
}

// The result holds just this message, at index 0, where the Reducer's steps expect it. The
// structure types it doesn't reach are dropped and the other indexes adjusted.
Scenario ReproducerOf(const Scenario& scenario, size_t message) {
  Scenario reproducer = scenario;
  reproducer.messages = {scenario.messages[message]};
  reproducer.messages[0].idle.clear();
  KeepNeededStructures(reproducer);
  return reproducer;
}

// Expects a reproducer that holds a message and already fails; that first failure is not checked
// again. The steps share one trial budget, so whole subscribers and lists are tried early, and a
// small budget may leave the later steps undone.
Scenario Minimised(Scenario reproducer, const std::function<bool(const Scenario&)>& stillFails,
                   unsigned trials) {
  Reducer reducer(std::move(reproducer), stillFails, trials);
  for (size_t i = reducer.current().subscribers.size(); i-- > 0;) {
    reducer.Try([i](Scenario& s) {
      // One subscriber always stays, as without any there would be nobody to deliver to.
      if (s.subscribers.size() <= 1) return false;
      s.subscribers.erase(s.subscribers.begin() + static_cast<ptrdiff_t>(i));
      return true;
    });
  }
  reducer.Try([](Scenario& s) {
    if (s.resolutions.empty()) return false;
    s.resolutions.clear();
    return true;
  });
  reducer.DropEach(&MessageDef::values);
  reducer.DropEach(&MessageDef::properties);
  reducer.DropHalves(&ChildrenOf);
  // Comes last and drops the object node together with its properties and children, which also
  // lets go of those that the steps above could not remove one by one.
  reducer.Try([](Scenario& s) {
    MessageDef& message = s.messages[0];
    if (!message.objectNode) return false;
    message.objectNode.reset();
    message.properties.clear();
    message.children.clear();
    return true;
  });
  return std::move(reducer.current());
}

}  // namespace workbench
