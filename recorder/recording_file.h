// The file a recording goes to: always a new one, written whole delivery by whole delivery.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>

namespace hdcorvid_recorder {

class RecordingFile {
 public:
  // Creates path, or when it exists the first free numbered name beside it (NAME.1.EXT,
  // NAME.2.EXT, ...); never opens an existing file. On failure null and *failure says why.
  // *note tells the name used when it is not path.
  static std::unique_ptr<RecordingFile> CreateNew(const std::string& path, std::string* note,
                                                  std::string* failure);
  // Takes over an open file's handle.
  RecordingFile(intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Writes text at the end. One caller at a time. On failure the file is cut back to where
  // it ended before, so that it holds whole appends only, and *failure says why.
  bool Append(const std::string& text, std::string* failure);
  uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  intptr_t handle_;
  std::string path_;
  uint64_t size_ = 0;
};

// NAME.N.EXT for path NAME.EXT (the extension after the last dot of the file name), or
// NAME.N when the name has no extension.
std::string NumberedName(const std::string& path, unsigned number);

}  // namespace hdcorvid_recorder
