#include "recorder/recording_file.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>
#endif

namespace hdcorvid_recorder {
namespace {

constexpr unsigned kMostNumberedNames = 999;

enum class Opened { kCreated, kExists, kFailed };

#if defined(_WIN32)
std::string SystemMessage(DWORD code) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == '.')) {
    --length;
  }
  return "error " + std::to_string(code) +
         (length > 0 ? " (" + std::string(text, length) + ")" : "");
}

Opened OpenNew(const std::string& path, intptr_t* handle, std::string* failure) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    *handle = reinterpret_cast<intptr_t>(file);
    return Opened::kCreated;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Opened::kExists;
  *failure = SystemMessage(error);
  return Opened::kFailed;
}

bool WriteAll(intptr_t handle, const std::string& text, std::string* failure) {
  const char* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    if (!WriteFile(reinterpret_cast<HANDLE>(handle), next, chunk, &written, nullptr) ||
        written == 0) {
      *failure = SystemMessage(GetLastError());
      return false;
    }
    next += written;
    left -= written;
  }
  return true;
}

void CutBack(intptr_t handle, uint64_t size) {
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(reinterpret_cast<HANDLE>(handle), end, nullptr, FILE_BEGIN)) {
    SetEndOfFile(reinterpret_cast<HANDLE>(handle));
  }
}

void CloseFile(intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}
#else
Opened OpenNew(const std::string& path, intptr_t* handle, std::string* failure) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    *handle = fd;
    return Opened::kCreated;
  }
  if (errno == EEXIST) return Opened::kExists;
  *failure = strerror(errno);
  return Opened::kFailed;
}

bool WriteAll(intptr_t handle, const std::string& text, std::string* failure) {
  const char* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t written = write(static_cast<int>(handle), next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *failure = written < 0 ? strerror(errno) : "nothing written";
      return false;
    }
    next += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

void CutBack(intptr_t handle, uint64_t size) {
  if (ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) == 0) {
    lseek(static_cast<int>(handle), static_cast<off_t>(size), SEEK_SET);
  }
}

void CloseFile(intptr_t handle) {
  close(static_cast<int>(handle));
}
#endif

}  // namespace

std::string NumberedName(const std::string& path, unsigned number) {
  const size_t slash = path.find_last_of("/\\");
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  const std::string suffix = "." + std::to_string(number);
  if (dot == std::string::npos || dot <= nameStart) return path + suffix;
  return path.substr(0, dot) + suffix + path.substr(dot);
}

std::unique_ptr<RecordingFile> RecordingFile::CreateNew(const std::string& path, std::string* note,
                                                        std::string* failure) {
  for (unsigned number = 0; number <= kMostNumberedNames; ++number) {
    const std::string name = number == 0 ? path : NumberedName(path, number);
    intptr_t handle = 0;
    std::string why;
    switch (OpenNew(name, &handle, &why)) {
      case Opened::kCreated:
        if (number != 0) *note = path + " exists; recording to " + name;
        return std::make_unique<RecordingFile>(handle, name);
      case Opened::kFailed:
        *failure = "cannot create " + name + ": " + why;
        return nullptr;
      case Opened::kExists:
        break;
    }
  }
  *failure =
      path + " and its numbered names up to " + std::to_string(kMostNumberedNames) + " exist";
  return nullptr;
}

RecordingFile::~RecordingFile() {
  CloseFile(handle_);
}

bool RecordingFile::Append(const std::string& text, std::string* failure) {
  if (!WriteAll(handle_, text, failure)) {
    CutBack(handle_, size_);
    return false;
  }
  size_ += text.size();
  return true;
}

}  // namespace hdcorvid_recorder
