// Command-line arguments left after GoogleTest took its own.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

void SetArguments(int argc, char** argv);
// Without the program name.
const std::vector<std::string>& Arguments();

}  // namespace testsupport
