#include "recorder/options.h"

#include <stdlib.h>

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace hdcorvid_recorder {
namespace {

// The variable's value as the process has it now (on Windows also what the host set after
// the C runtime started); none when unset.
std::optional<std::string> Variable(const char* name) {
#if defined(_WIN32)
  char small[1];
  const DWORD needed = GetEnvironmentVariableA(name, small, 0);
  if (needed == 0) return std::nullopt;
  std::string value(needed, '\0');
  const DWORD length = GetEnvironmentVariableA(name, value.data(), needed);
  if (length >= needed) return std::nullopt;
  value.resize(length);
  return value;
#else
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

// A decimal or 0x-hexadecimal number that fits 64 bits, nothing else around it.
bool ParseNumber(const std::string& text, uint64_t* value) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  if (digits.empty() || digits.size() > (hex ? 16u : 19u)) return false;
  uint64_t number = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    number = number * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
  }
  *value = number;
  return true;
}

}  // namespace

bool RecordOptions::Records(uint32_t messageClass) const {
  return classes.empty() ||
         std::find(classes.begin(), classes.end(), messageClass) != classes.end();
}

bool ParseClasses(const std::string& text, std::vector<uint32_t>* classes) {
  std::vector<uint32_t> parsed;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t comma = std::min(text.find(',', start), text.size());
    uint64_t value = 0;
    if (!ParseNumber(text.substr(start, comma - start), &value) || value > 0xFFFFFFFFu) {
      return false;
    }
    parsed.push_back(static_cast<uint32_t>(value));
    start = comma + 1;
  }
  *classes = std::move(parsed);
  return true;
}

bool ParseLimit(const std::string& text, uint64_t* limit) {
  return ParseNumber(text, limit) && *limit > 0;
}

bool ParseRedaction(const std::string& text, Redaction* redaction) {
  if (text == "0" || text.empty()) {
    *redaction = Redaction::kNone;
  } else if (text == "1") {
    *redaction = Redaction::kContent;
  } else if (text == "all") {
    *redaction = Redaction::kAll;
  } else {
    return false;
  }
  return true;
}

std::optional<RecordOptions> ReadRecordOptions(std::string* problem) {
  const std::optional<std::string> path = Variable("HDCORVID_RECORD");
  if (!path || path->empty()) return std::nullopt;
  RecordOptions options;
  options.path = *path;
  if (auto classes = Variable("HDCORVID_RECORD_CLASSES"); classes && !classes->empty()) {
    if (!ParseClasses(*classes, &options.classes)) {
      *problem =
          "HDCORVID_RECORD_CLASSES is not a comma-separated list of message classes "
          "(decimal or 0x-hex): " +
          *classes;
      return std::nullopt;
    }
  }
  if (auto limit = Variable("HDCORVID_RECORD_LIMIT"); limit && !limit->empty()) {
    if (!ParseLimit(*limit, &options.limit)) {
      *problem = "HDCORVID_RECORD_LIMIT is not a number of bytes above 0: " + *limit;
      return std::nullopt;
    }
  }
  if (auto redact = Variable("HDCORVID_RECORD_REDACT")) {
    if (!ParseRedaction(*redact, &options.redaction)) {
      *problem = "HDCORVID_RECORD_REDACT is neither 0, 1 nor all: " + *redact;
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace hdcorvid_recorder
