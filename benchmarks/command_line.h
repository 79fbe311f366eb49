// Reading the benchmark program's options.
#pragma once

#include <string.h>

namespace bench {

// True when argument is flag=VALUE; *value then points at VALUE.
inline bool TakeFlagValue(const char* argument, const char* flag, const char** value) {
  size_t length = strlen(flag);
  if (strncmp(argument, flag, length) != 0 || argument[length] != '=') return false;
  *value = argument + length + 1;
  return true;
}

}  // namespace bench
