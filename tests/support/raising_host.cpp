/*
 * Puts proxies between the module and a simulated host, so that a test can make a chosen call from
 * the module raise a structured exception. Counted proxy methods and the simulated Corvid's
 * operation hook meet in one Tick, which numbers and logs the call and raises if that number is
 * due; otherwise the work goes to the simulated host. RaiseAt sets the schedule and restarts the
 * numbering, so it comes before the run being measured. Afterwards the counters, the log and
 * Balanced tell what happened and whether the proxies' references were given back.
 */
#include "tests/support/raising_host.h"

#include <mutex>
#include <utility>

#include "sim/counted.h"
#include "tests/support/structured_exceptions.h"
#include "zel/rtl/error_handling/result_codes.h"

namespace testsupport {

class RaisingHost::Proxies {
 public:
  // The proxies receive *this before the later members exist, which works because their
  // constructors only store the reference.
  explicit Proxies(sim::Host& host)
      : host_(host),
        services_(*this),
        allocator_(*this),
        tracer_(*this),
        rootProvider_(*this),
        ioAdapter_(*this) {}

  // Counts one foreign call; raises when it is one of those chosen. No lock is held then, and
  // nothing of the raising frame needs its destructor (a raise skips them).
  void Tick(const char* what, const char* object = nullptr) {
    bool raise = false;
    uint32_t code = 0;
    {
      // The block ends before the raise so that the guard has already unlocked; a raise inside it
      // would leave the mutex locked and block the next Tick.
      std::lock_guard<std::mutex> lock(mutex_);
      ++calls_;
      log_.push_back(object == nullptr ? what : std::string(what) + " " + object);
      // Only the next entry is compared, and for equality, so raiseAt_ must be strictly ascending
      // and start at 1 or more. With {2, 5} the second call raises kFirstRaiseCode and the fifth
      // kFirstRaiseCode + 1; with {5, 2} the 2 never matches.
      if (nextRaise_ < raiseAt_.size() && raiseAt_[nextRaise_] == calls_) {
        ++nextRaise_;
        raise = true;
        code = kFirstRaiseCode + static_cast<uint32_t>(raised_++);
      }
    }
    if (raise) RaiseStructuredException(code);
  }

  template <class Interface, zel::InterfaceId kIid>
  class Proxy : public sim::Counted<Interface, kIid> {
   public:
    Proxy(Proxies& owner, const char* name) : owner_(owner), name_(name) {}
    uint32_t ZEL_CALL AddRef() override {
      // Ticks before counting, so an AddRef that raises has taken no reference.
      owner_.Tick("AddRef", name_);
      return sim::Counted<Interface, kIid>::AddRef();
    }
    uint32_t ZEL_CALL Release() override {
      // Drops the reference before the tick, so a Release that raises has still given it up and
      // the caller must not repeat it.
      uint32_t count = sim::Counted<Interface, kIid>::Release();
      owner_.Tick("Release", name_);
      return count;
    }
    const char* name() const { return name_; }

   protected:
    Proxies& owner_;
    const char* name_;
  };

  class Services final : public Proxy<zel::IHostServices, zel::iid::kObject> {
   public:
    explicit Services(Proxies& owner) : Proxy(owner, "host services") {}
    // The sim's directory decides (its injected failures included); what it finds is handed
    // out as the proxy of that service.
    zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t reserved,
                                        zel::IObject** out) override {
      // A raise here comes before the lookup, so no reference has been taken and out is untouched.
      owner_.Tick("GetService");
      zel::ResultCode result = owner_.host_.services.GetService(iid, reserved, out);
      if (zel::Failed(result) || *out == nullptr) return result;
      zel::IObject* proxy = owner_.ProxyOf(iid);
      // A service without a proxy is handed out as the simulated host's own object, and calls on
      // it are not counted by a proxy.
      if (proxy == nullptr) return result;
      (*out)->Release();
      *out = proxy;
      // Replaces the reference just released on the real service, so the caller owns exactly one
      // on the proxy.
      owner_.CountedAddRef(iid);
      return result;
    }
  };

  class Allocator final : public Proxy<zel::IAllocator, zel::iid::kAllocator> {
   public:
    explicit Allocator(Proxies& owner) : Proxy(owner, "allocator") {}
    void* ZEL_CALL Allocate(uint32_t size) override {
      // Raises before allocating, so no block is lost with the skipped return.
      owner_.Tick("Allocate");
      return owner_.host_.allocator.Allocate(size);
    }
    void* ZEL_CALL Reallocate(void* block, uint32_t size) override {
      // Forwarded without a tick, so it neither raises nor shifts the numbers of later calls.
      return owner_.host_.allocator.Reallocate(block, size);
    }
    void ZEL_CALL Free(void* block) override {
      // The block is gone even when the tick raises; freeing it again would be a double free.
      owner_.host_.allocator.Free(block);
      owner_.Tick("Free");
    }
  };

  class Tracer final : public Proxy<zel::ITracer, zel::iid::kTracer> {
   public:
    explicit Tracer(Proxies& owner) : Proxy(owner, "tracer") {}
    uint32_t ZEL_CALL ReserveRecordBuffer(int32_t level, char** buffer, uint32_t size) override {
      owner_.Tick("ReserveRecordBuffer");
      return owner_.host_.tracer.ReserveRecordBuffer(level, buffer, size);
    }
    void ZEL_CALL CommitRecord(char* buffer, uint32_t length) override {
      // Commits first, so a raise does not leave the reserved buffer uncommitted.
      owner_.host_.tracer.CommitRecord(buffer, length);
      owner_.Tick("CommitRecord");
    }
  };

  class RootProvider final : public Proxy<zel::ICorvidRootProvider, zel::iid::kCorvidRootProvider> {
   public:
    explicit RootProvider(Proxies& owner) : Proxy(owner, "root provider") {}
    zel::ResultCode ZEL_CALL GetRoot(corvid::CorvidObject** out) override {
      owner_.Tick("GetRoot");
      return owner_.host_.rootProvider.GetRoot(out);
    }
  };

  class IoAdapter final : public Proxy<zel::ICorvidIoAdapter, zel::iid::kCorvidIoAdapter> {
   public:
    explicit IoAdapter(Proxies& owner) : Proxy(owner, "IO adapter") {}
    zel::ResultCode ZEL_CALL ReservedOperation() override {
      return owner_.host_.ioAdapter.ReservedOperation();
    }
    zel::ResultCode ZEL_CALL WrapIo(uint32_t selector, corvid::CorvidObject* io, bool preset,
                                    zel::IObject** out) override {
      owner_.Tick("WrapIo");
      return owner_.host_.ioAdapter.WrapIo(selector, io, preset, out);
    }
  };

  // Lends the proxy without a reference. Its cases must match those of CountedAddRef, or a proxy
  // would be handed out with no reference behind it.
  zel::IObject* ProxyOf(zel::InterfaceId iid) {
    switch (iid) {
      case zel::iid::kAllocator:
        return &allocator_;
      case zel::iid::kTracer:
        return &tracer_;
      case zel::iid::kCorvidRootProvider:
        return &rootProvider_;
      case zel::iid::kCorvidIoAdapter:
        return &ioAdapter_;
      default:
        return nullptr;
    }
  }
  // The reference a lookup hands out, taken without counting a call of the module's.
  void CountedAddRef(zel::InterfaceId iid) {
    switch (iid) {
      case zel::iid::kAllocator:
        // The qualified name bypasses the virtual override, and with it the Tick that would add a
        // call to the numbering.
        allocator_.Counted::AddRef();
        break;
      case zel::iid::kTracer:
        tracer_.Counted::AddRef();
        break;
      case zel::iid::kCorvidRootProvider:
        rootProvider_.Counted::AddRef();
        break;
      case zel::iid::kCorvidIoAdapter:
        ioAdapter_.Counted::AddRef();
        break;
      default:
        break;
    }
  }

  static void OnCorvidOperation(const char* operation, void* context) {
    static_cast<Proxies*>(context)->Tick(operation);
  }

  sim::Host& host_;
  Services services_;
  Allocator allocator_;
  Tracer tracer_;
  RootProvider rootProvider_;
  IoAdapter ioAdapter_;

  // Guards the schedule, counters and log below; the proxies' reference counts are outside it.
  mutable std::mutex mutex_;
  uint64_t calls_ = 0;
  std::vector<uint64_t> raiseAt_;
  size_t nextRaise_ = 0;
  int raised_ = 0;
  std::vector<std::string> log_;
};

// The hook keeps a raw pointer to the heap-allocated Proxies, whose address stays fixed for the
// life of this object.
RaisingHost::RaisingHost(sim::Host& host) : proxies_(std::make_unique<Proxies>(host)) {
  host.corvid.SetOperationHook(&Proxies::OnCorvidOperation, proxies_.get());
}

RaisingHost::~RaisingHost() {
  // Unhooks while proxies_ still exists; the simulated host must therefore outlive this object.
  proxies_->host_.corvid.SetOperationHook(nullptr, nullptr);
}

// Borrowed pointer: no reference is added, so a caller that keeps none of its own must not release
// it.
zel::IHostServices* RaisingHost::services() {
  return &proxies_->services_;
}

// An empty list counts without raising, which gives the number of calls a scenario makes.
// Reference counts are not reset.
void RaisingHost::RaiseAt(std::vector<uint64_t> calls) {
  std::lock_guard<std::mutex> lock(proxies_->mutex_);
  proxies_->calls_ = 0;
  proxies_->raiseAt_ = std::move(calls);
  proxies_->nextRaise_ = 0;
  proxies_->raised_ = 0;
  proxies_->log_.clear();
}

// Lets code outside the proxies take a number in the same sequence; it can raise like a proxied
// call.
void RaisingHost::Tick(const char* name) {
  proxies_->Tick(name);
}

uint64_t RaisingHost::calls() const {
  std::lock_guard<std::mutex> lock(proxies_->mutex_);
  return proxies_->calls_;
}

int RaisingHost::raised() const {
  std::lock_guard<std::mutex> lock(proxies_->mutex_);
  return proxies_->raised_;
}

std::vector<std::string> RaisingHost::Log() const {
  std::lock_guard<std::mutex> lock(proxies_->mutex_);
  return proxies_->log_;
}

// One reference per proxy is the resting state; more means one was kept, fewer that one was
// released too often. A tracer at 3 gives "tracer at 3; " and false. When why is given it is
// overwritten on success too, with an empty text.
bool RaisingHost::Balanced(std::string* why) const {
  std::string off;
  auto check = [&off](const char* name, int32_t references) {
    if (references != 1) off += std::string(name) + " at " + std::to_string(references) + "; ";
  };
  check("host services", proxies_->services_.References());
  check("allocator", proxies_->allocator_.References());
  check("tracer", proxies_->tracer_.References());
  check("root provider", proxies_->rootProvider_.References());
  check("IO adapter", proxies_->ioAdapter_.References());
  if (why != nullptr) *why = off;
  return off.empty();
}

}  // namespace testsupport
