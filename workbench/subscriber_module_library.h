// A subscriber module (include/hdcorvid/subscriber_module.h), loaded from a path and asked for
// subscribers by name through its one export, hdcorvidCreateSubscriber.
#pragma once

#include <string>

#include "hdcorvid/subscriber_module.h"

namespace workbench {

class SubscriberModuleLibrary {
 public:
  // A relative path is taken from the current directory, also a bare file name.
  explicit SubscriberModuleLibrary(const std::string& path);
  SubscriberModuleLibrary(const SubscriberModuleLibrary&) = delete;
  SubscriberModuleLibrary& operator=(const SubscriberModuleLibrary&) = delete;
  // Unloads the module unless KeepLoaded was called.
  ~SubscriberModuleLibrary();

  bool loaded() const { return create_ != nullptr; }
  // Why loaded() is false.
  const std::string& error() const { return error_; }
  hdcorvid::CreateSubscriberProc create() const { return create_; }
  // For when an object of the module may still be alive.
  void KeepLoaded() { keepLoaded_ = true; }
  bool keptLoaded() const { return keepLoaded_; }
  // The file as the loader was given it: asked for again once the module is freed.
  const std::string& file() const { return file_; }

 private:
  void* handle_ = nullptr;
  std::string file_;
  std::string error_;
  hdcorvid::CreateSubscriberProc create_ = nullptr;
  bool keepLoaded_ = false;
};

}  // namespace workbench
