#include "client/file_text.h"

#include <stdio.h>

#include <memory>

namespace client {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path.c_str(), "rb"), &fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (size_t count; (count = fread(buffer, 1, sizeof buffer, file.get())) != 0;) {
    text.append(buffer, count);
  }
  if (ferror(file.get()) != 0) return std::nullopt;
  return text;
}

}  // namespace client
