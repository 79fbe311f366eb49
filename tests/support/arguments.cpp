/*
 * Holds a copy of the command line in a function-local static built on first use; argc must be at
 * least 1.
 */
#include "tests/support/arguments.h"

namespace testsupport {
namespace {

std::vector<std::string>& Storage() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void SetArguments(int argc, char** argv) {
  Storage().assign(argv + 1, argv + argc);
}

const std::vector<std::string>& Arguments() {
  return Storage();
}

}  // namespace testsupport
