// A whole file's bytes, as the command-line programs here read scenario and recording files.
#pragma once

#include <optional>
#include <string>

namespace client {

// The file's bytes, or none when it cannot be opened or read (a directory, say). path is
// narrow text as the command line gave it.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace client
