#include "recorder/wrappers.h"

#include <new>

#include "recorder/options.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace hdcorvid_recorder {
namespace {

std::atomic<uint32_t> liveObjects{0};

// The root provider the module is given: the host's, whose root comes back as its shadow.
class RecordingRootProvider final : public zel::ICorvidRootProvider {
 public:
  RecordingRootProvider(zel::ICorvidRootProvider* host, std::shared_ptr<Interposer> interposer)
      : host_(host), interposer_(std::move(interposer)) {}

  uint32_t ZEL_CALL AddRef() override { return counted_.Add(); }
  uint32_t ZEL_CALL Release() override {
    const uint32_t count = counted_.Drop();
    if (count == 0) std::unique_ptr<RecordingRootProvider> last(this);
    return count;
  }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid == zel::iid::kObject || iid == zel::iid::kCorvidRootProvider) {
      AddRef();
      *out = static_cast<zel::ICorvidRootProvider*>(this);
      return zel::result::kNoError;
    }
    return host_->QueryInterface(iid, out);
  }
  zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override {
    const zel::ResultCode result = host_->GetRoot(out);
    if (result >= 0 && out != nullptr && *out != nullptr) *out = interposer_->ShadowRoot(*out);
    return result;
  }

 private:
  ~RecordingRootProvider() { host_->Release(); }
  friend struct std::default_delete<RecordingRootProvider>;

  Counted counted_;
  zel::ICorvidRootProvider* host_;
  std::shared_ptr<Interposer> interposer_;
};

// The host's services as the module sees them while it records: every service the host's
// own but the root provider.
class RecordingHostServices final : public zel::IHostServices {
 public:
  RecordingHostServices(zel::IHostServices* host, std::shared_ptr<Interposer> interposer)
      : host_(host), interposer_(std::move(interposer)) {
    host_->AddRef();
  }

  uint32_t ZEL_CALL AddRef() override { return counted_.Add(); }
  uint32_t ZEL_CALL Release() override {
    const uint32_t count = counted_.Drop();
    if (count == 0) std::unique_ptr<RecordingHostServices> last(this);
    return count;
  }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId iid, void** out) override {
    if (iid == zel::iid::kObject) {
      AddRef();
      *out = static_cast<zel::IHostServices*>(this);
      return zel::result::kNoError;
    }
    return host_->QueryInterface(iid, out);
  }
  Interposer* interposer() const { return interposer_.get(); }

  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t reserved,
                                      zel::IObject** out) override {
    const zel::ResultCode result = host_->GetService(iid, reserved, out);
    if (iid != zel::iid::kCorvidRootProvider || result < 0 || out == nullptr || *out == nullptr) {
      return result;
    }
    auto* provider = static_cast<zel::ICorvidRootProvider*>(*out);
    try {
      *out = std::make_unique<RecordingRootProvider>(provider, interposer_).release();
    } catch (...) {
      interposer_->recording().Stop("out of memory at creation; recording stopped");
    }
    return result;
  }

 private:
  ~RecordingHostServices() { host_->Release(); }
  friend struct std::default_delete<RecordingHostServices>;

  Counted counted_;
  zel::IHostServices* host_;
  std::shared_ptr<Interposer> interposer_;
};

}  // namespace

uint32_t LiveObjects() {
  return liveObjects.load();
}

Counted::Counted() {
  liveObjects.fetch_add(1);
}

Counted::~Counted() {
  liveObjects.fetch_sub(1);
}

uint32_t RecordingFactory::Release() {
  const uint32_t count = counted_.Drop();
  if (count == 0) std::unique_ptr<RecordingFactory> last(this);
  return count;
}

zel::ResultCode RecordingFactory::QueryInterface(zel::InterfaceId iid, void** out) {
  if (iid == zel::iid::kObject || iid == zel::iid::kObjectFactory) {
    AddRef();
    *out = static_cast<zel::IObjectFactory*>(this);
    return zel::result::kNoError;
  }
  return module_->QueryInterface(iid, out);
}

zel::ResultCode RecordingFactory::CreateInstance(zel::IHostServices* hostServices,
                                                 zel::InterfaceId iid, void** out) {
  RecordingHostServices* recorded = nullptr;
  try {
    std::string problem;
    const std::optional<RecordOptions> options = ReadRecordOptions(&problem);
    if (!problem.empty()) TraceLine(hostServices).Write(problem + "; not recording");
    if (options && hostServices != nullptr) {
      if (std::shared_ptr<Recording> recording = Recording::Start(*options, hostServices)) {
        recorded = std::make_unique<RecordingHostServices>(hostServices,
                                                           std::make_shared<Interposer>(recording))
                       .release();
      }
    }
  } catch (...) {
    TraceLine(hostServices).Write("out of memory at creation; not recording");
  }
  if (recorded == nullptr) return module_->CreateInstance(hostServices, iid, out);
  zel::ResultCode result;
  {
    Interposer::Creating creating(recorded->interposer());
    result = module_->CreateInstance(recorded, iid, out);
  }
  recorded->Release();
  return result;
}

}  // namespace hdcorvid_recorder
