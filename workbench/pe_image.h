// What a file offered as a subscriber module is, read from its bytes, so that a module that
// cannot be loaded is explained in words: not a PE image, a 64-bit image, an image for
// another machine, not a DLL, and the DLLs it imports.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace workbench {

struct PeImage {
  // Empty when the bytes are a 32-bit x86 DLL; else what they are instead, in words.
  std::string problem;
  std::vector<std::string> imports;  // the DLL names of its import table, in order
};

// Reads a PE image's headers and import table from bytes (a whole file).
PeImage ReadPeImage(const std::vector<uint8_t>& bytes);

// The whole file at path; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes);

}  // namespace workbench
