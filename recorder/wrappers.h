// The recorder's own counted objects: the class factory a host gets in place of the module's,
// and, while a plug-in records, the host services and root provider the module is given.
#pragma once

#include <atomic>
#include <memory>

#include "hdcorvid/plugin.h"
#include "recorder/interposer.h"
#include "zel/interfaces.h"

namespace hdcorvid_recorder {

// Recorder objects alive: while any is, the recorder cannot be unloaded.
uint32_t LiveObjects();

// Counts a recorder object among LiveObjects and keeps its reference count.
class Counted {
 public:
  Counted();
  ~Counted();
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

  uint32_t Add() { return count_.fetch_add(1) + 1; }
  uint32_t Drop() { return count_.fetch_sub(1) - 1; }

 private:
  std::atomic<uint32_t> count_{1};
};

// Creates every plug-in through the module's factory; with HDCORVID_RECORD set it gives the
// module host services that put the recorder between the module and Corvid.
class RecordingFactory final : public zel::IObjectFactory {
 public:
  // Takes over the module factory's reference.
  explicit RecordingFactory(zel::IObjectFactory* moduleFactory) : module_(moduleFactory) {}

  uint32_t ZEL_CALL AddRef() override { return counted_.Add(); }
  uint32_t ZEL_CALL Release() override;
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override;
  zel::ResultCode ZEL_CALL CreateInstance(zel::IHostServices* hostServices, zel::InterfaceId iid,
                                          void** out) override;

 private:
  ~RecordingFactory() { module_->Release(); }
  friend struct std::default_delete<RecordingFactory>;

  Counted counted_;
  zel::IObjectFactory* module_;
};

}  // namespace hdcorvid_recorder
