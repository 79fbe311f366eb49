// A child process of the workbench's supervisor: started with this program's own file and
// the given arguments, standard output shared with this process or read line by line, standard
// error read line by line (the text a C++ runtime prints before it ends the process lands
// there).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace workbench {

class ChildProcess {
 public:
  // onErrorLine is called, on a thread of the object's own, with each line of the child's
  // standard error, without its line end; the last line is handed over before Wait says the
  // child ended. onOutputLine, when not null, is called in the same way with each line of its
  // standard output, which is otherwise this process's. Null, with the reason in *why, when
  // the child cannot be started.
  static std::unique_ptr<ChildProcess> Start(
      const std::string& program, const std::vector<std::string>& arguments,
      std::function<void(const std::string&)> onErrorLine, std::string* why,
      std::function<void(const std::string&)> onOutputLine = nullptr);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Waits up to milliseconds for the child to end: its exit code, or none while it runs. On
  // Linux a death by signal N is 128 + N.
  std::optional<unsigned long> Wait(unsigned milliseconds);
  // Ends the child at once with exit code code (on Linux by SIGKILL).
  void Kill(unsigned long code);

  struct State;

 private:
  explicit ChildProcess(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace workbench
