/*
 * Starts a program with its standard error, and on request its standard output, connected to
 * pipes, and passes what arrives to callbacks line by line. Start makes the pipes, launches the
 * child, gives up its own copies of the write ends and starts one reader thread per pipe; Wait
 * collects the exit code and joins the readers. The readers end when the last write end closes, so
 * a write end kept open in this process would block Wait for good. The Windows and POSIX halves
 * follow the same plan with their own State and PipeReader. Callbacks run on the reader threads,
 * two of them at once when both streams are piped.
 */
#include "workbench/child_process.h"

#include <stdio.h>
#include <string.h>

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace workbench {

namespace {

// Splits what arrives into lines; the rest of an unended line is handed over at the end.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(const std::string&)> onLine)
      : onLine_(std::move(onLine)) {}
  void Add(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n') {
        // The '\r' may have come with an earlier chunk: "ab\r" followed by "\n" still gives "ab",
        // because line_ carries over between calls.
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        onLine_(line_);
        line_.clear();
      } else {
        line_ += data[i];
      }
    }
  }
  void End() {
    // A text that ended with a line end leaves line_ empty, and no extra empty line is reported.
    if (!line_.empty()) onLine_(line_);
    line_.clear();
  }

 private:
  std::function<void(const std::string&)> onLine_;
  std::string line_;
};

}  // namespace

#if defined(_WIN32)

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back.
std::string Quoted(const std::string& argument) {
  // An empty argument has to be quoted too, or it would vanish from the command line and shift
  // those after it.
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special just before a quote, where n of them must be written as 2n + 1: one
    // backslash and a quote become three backslashes and a quote. Before other characters they are
    // copied unchanged.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

struct Handle {
  HANDLE value = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    // Windows functions report "no handle" as null or as INVALID_HANDLE_VALUE, so neither is
    // closed.
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
};

// One end of a pipe the child writes, read line by line on a thread of its own.
struct PipeReader {
  Handle read;
  LineSplitter lines;
  std::thread thread;
  explicit PipeReader(std::function<void(const std::string&)> onLine) : lines(std::move(onLine)) {}
  void Start() {
    thread = std::thread([this] {
      char buffer[4096];
      DWORD count = 0;
      // ReadFile fails once the last write end is closed and the pipe is drained; that is the
      // normal end of this loop.
      while (ReadFile(read.value, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        lines.Add(buffer, count);
      }
      lines.End();
    });
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

// A pipe whose read end stays in this process and whose write end the child inherits.
bool MakePipe(Handle& read, Handle& write, std::string* why) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read.value, &write.value, &inheritable, 0)) {
    *why = "CreatePipe failed with error " + std::to_string(GetLastError());
    return false;
  }
  // Both ends were created inheritable. The child must not get the read end, or the pipe would not
  // break when this process closes its own.
  SetHandleInformation(read.value, HANDLE_FLAG_INHERIT, 0);
  return true;
}

}  // namespace

struct ChildProcess::State {
  Handle process;
  PipeReader error;
  std::unique_ptr<PipeReader> output;  // null: the child writes to this process's own
  State(std::function<void(const std::string&)> onError,
        std::function<void(const std::string&)> onOutput)
      : error(std::move(onError)) {
    if (onOutput) output = std::make_unique<PipeReader>(std::move(onOutput));
  }
  // A child still running is ended and waited for first, since its open write ends would keep the
  // readers from finishing. The join must come before the members go: destroying a joinable
  // std::thread ends the process.
  ~State() {
    if (process.value != nullptr && WaitForSingleObject(process.value, 0) != WAIT_OBJECT_0) {
      TerminateProcess(process.value, 1);
      WaitForSingleObject(process.value, INFINITE);
    }
    JoinReaders();
  }
  void JoinReaders() {
    error.Join();
    if (output) output->Join();
  }
};

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::string& program, const std::vector<std::string>& arguments,
    std::function<void(const std::string&)> onErrorLine, std::string* why,
    std::function<void(const std::string&)> onOutputLine) {
  auto state = std::make_unique<State>(std::move(onErrorLine), std::move(onOutputLine));
  // These close when Start returns, on failure as on success, which leaves the write ends to the
  // child.
  Handle errorWrite, outputWrite;
  if (!MakePipe(state->error.read, errorWrite, why)) return nullptr;
  if (state->output && !MakePipe(state->output->read, outputWrite, why)) return nullptr;
  std::string commandLine = Quoted(program);
  for (const std::string& argument : arguments) commandLine += " " + Quoted(argument);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = state->output ? outputWrite.value : GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = errorWrite.value;
  PROCESS_INFORMATION started{};
  // CreateProcessA takes the command line as a writable, zero-ended buffer, hence the copy.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  // Handle inheritance has to be on for the child to receive the pipe ends named in startup.
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &started)) {
    *why = "CreateProcess failed with error " + std::to_string(GetLastError());
    return nullptr;
  }
  CloseHandle(started.hThread);
  state->process.value = started.hProcess;
  // Reading starts after the child exists, so the failure returns above have no thread to stop.
  state->error.Start();
  if (state->output) state->output->Start();
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

std::optional<unsigned long> ChildProcess::Wait(unsigned milliseconds) {
  if (WaitForSingleObject(state_->process.value, milliseconds) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(state_->process.value, &code);
  // Every writer of the pipes is gone with the child (and its children): the readers end.
  state_->JoinReaders();
  return code;
}

void ChildProcess::Kill(unsigned long code) {
  // This does not wait for the end; a following Wait collects the code and the last lines.
  TerminateProcess(state_->process.value, static_cast<UINT>(code));
}

#else

namespace {

// The read end of a pipe the child writes, read line by line on a thread of its own.
struct PipeReader {
  int read = -1;
  LineSplitter lines;
  std::thread thread;
  explicit PipeReader(std::function<void(const std::string&)> onLine) : lines(std::move(onLine)) {}
  // The thread is joined before the descriptor is closed, so it cannot read from a number that has
  // been reused for another file.
  ~PipeReader() {
    Join();
    if (read >= 0) close(read);
  }
  void Start() {
    thread = std::thread([this] {
      char buffer[4096];
      // The loop stops at 0, the end of the pipe, and at -1, an error. The member named read hides
      // the system call, hence the "::".
      for (ssize_t count; (count = ::read(read, buffer, sizeof buffer)) > 0;) {
        lines.Add(buffer, static_cast<size_t>(count));
      }
      lines.End();
    });
  }
  void Join() {
    if (thread.joinable()) thread.join();
  }
};

// A pipe whose write end becomes the child's descriptor target.
bool MakePipe(PipeReader& reader, int target, posix_spawn_file_actions_t& actions,
              std::vector<int>& writeEnds, std::string* why) {
  int ends[2];
  if (pipe(ends) != 0) {
    *why = std::string("pipe failed: ") + strerror(errno);
    return false;
  }
  reader.read = ends[0];
  // Collected for Start, which closes them in this process after the spawn.
  writeEnds.push_back(ends[1]);
  // The actions run in the child in this order: the write end is copied onto target first, then
  // both original descriptors are closed, leaving target as the child's one way to the pipe.
  posix_spawn_file_actions_adddup2(&actions, ends[1], target);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  return true;
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  std::optional<unsigned long> ended;
  PipeReader error;
  std::unique_ptr<PipeReader> output;  // null: the child writes to this process's own
  State(std::function<void(const std::string&)> onError,
        std::function<void(const std::string&)> onOutput)
      : error(std::move(onError)) {
    if (onOutput) output = std::make_unique<PipeReader>(std::move(onOutput));
  }
  ~State() {
    // Once ended is set the child has been reaped and its pid may belong to another process, so it
    // must not be signalled. Otherwise the waitpid after the kill removes the zombie.
    if (pid > 0 && !ended) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    JoinReaders();
  }
  void JoinReaders() {
    error.Join();
    if (output) output->Join();
  }
};

std::unique_ptr<ChildProcess> ChildProcess::Start(
    const std::string& program, const std::vector<std::string>& arguments,
    std::function<void(const std::string&)> onErrorLine, std::string* why,
    std::function<void(const std::string&)> onOutputLine) {
  auto state = std::make_unique<State>(std::move(onErrorLine), std::move(onOutputLine));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::vector<int> writeEnds;
  // The second pipe is tried after the first succeeded, and just when output is wanted; on failure
  // MakePipe has already filled *why.
  const bool piped =
      MakePipe(state->error, STDERR_FILENO, actions, writeEnds, why) &&
      (!state->output || MakePipe(*state->output, STDOUT_FILENO, actions, writeEnds, why));
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must therefore stay unchanged until the spawn. The
  // first entry is the program itself, as a C program expects.
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Text still buffered here would otherwise appear after the child's on a shared standard output.
  fflush(stdout);
  const int failed =
      piped ? posix_spawn(&state->pid, program.c_str(), &actions, nullptr, argv.data(), environ)
            : -1;
  posix_spawn_file_actions_destroy(&actions);
  // Done on failure as well. A copy left open here would keep the readers from seeing the end of
  // the pipe.
  for (int end : writeEnds) close(end);
  if (!piped) return nullptr;
  if (failed != 0) {
    // The pid is unspecified after a failed spawn; -1 keeps the destructor of State from
    // signalling it.
    state->pid = -1;
    *why = std::string("posix_spawn failed: ") + strerror(failed);
    return nullptr;
  }
  state->error.Start();
  if (state->output) state->output->Start();
  return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(state)));
}

std::optional<unsigned long> ChildProcess::Wait(unsigned milliseconds) {
  // A child can be reaped once, so later calls answer from the stored code.
  if (state_->ended) return state_->ended;
  const uint32_t step = 5;
  // Polls every 5 ms and tests before it gives up: 0 checks once without sleeping, while 12 checks
  // at 0, 5, 10 and 15 and then returns none.
  for (uint32_t waited = 0;; waited += step) {
    int status = 0;
    const pid_t done = waitpid(state_->pid, &status, WNOHANG);
    if (done == state_->pid) {
      // An exit with 3 gives 3, a death by SIGKILL (9) gives 137. An exit code of 137 looks the
      // same to the caller.
      state_->ended = WIFEXITED(status)     ? static_cast<unsigned long>(WEXITSTATUS(status))
                      : WIFSIGNALED(status) ? 128ul + static_cast<unsigned long>(WTERMSIG(status))
                                            : 1ul;
      // Joining before the return hands over the last lines first. It lasts until each holder of a
      // write end is gone, including processes the child started.
      state_->JoinReaders();
      return state_->ended;
    }
    if (waited >= milliseconds) return std::nullopt;
    usleep(step * 1000);
  }
}

// The code is ignored here: Wait reports 137 for a child this signal ended.
void ChildProcess::Kill(unsigned long) {
  if (!state_->ended) kill(state_->pid, SIGKILL);
}

#endif

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defaulted here and not in the header, because unique_ptr needs the complete State to delete it.
ChildProcess::~ChildProcess() = default;

}  // namespace workbench
