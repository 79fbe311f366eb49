// What the HDCORVID_RECORD* environment variables ask for, read when a plug-in is created.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace hdcorvid_recorder {

enum class Redaction {
  kNone,
  kContent,  // texts and bytes replaced by placeholders of the same length
  kAll,      // numbers too
};

struct RecordOptions {
  std::string path;
  std::vector<uint32_t> classes;  // empty: every class
  uint64_t limit = 64ull << 20;   // bytes per file
  Redaction redaction = Redaction::kNone;

  bool Records(uint32_t messageClass) const;
};

// The options the environment gives; none when HDCORVID_RECORD is unset or empty, or when a
// value is wrong (then *problem says which, for the one trace line).
std::optional<RecordOptions> ReadRecordOptions(std::string* problem);

// Parsers of the option values, for the environment reader and its tests.
bool ParseClasses(const std::string& text, std::vector<uint32_t>* classes);
bool ParseLimit(const std::string& text, uint64_t* limit);
bool ParseRedaction(const std::string& text, Redaction* redaction);

}  // namespace hdcorvid_recorder
