// What the workbench lends one module subscriber in place of the host's own objects: host
// services that hand out stand-ins of the allocator, tracer, root provider, IO adapter and
// the plug-in (IMessageSubscription), each counting the references the subscriber took and
// what it left outstanding, so that every imbalance is the subscriber's own. The plug-in's
// stand-in forwards Subscribe and Unsubscribe made outside a delivery and records them; one
// made from inside ProcessMessage on the delivering thread is answered 0x8000004F "Locked"
// without forwarding. Stand-ins stay allocated to the end of the run.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "workbench/traced_view.h"
#include "zel/interfaces.h"

namespace workbench {

class ServiceStandIn;
class PluginStandIn;

class LentServices {
 public:
  // A subscriber the module passes to Subscribe, as the plug-in is to see it: the adapter
  // of a known module subscriber, or a new one for another object of the module's.
  typedef std::function<hdcorvid::IMessageSubscriber*(hdcorvid::IMessageSubscriber*)> AdapterFor;

  LentServices(TraceBook& book, size_t subscriber, zel::IHostServices& real);
  LentServices(const LentServices&) = delete;
  LentServices& operator=(const LentServices&) = delete;
  ~LentServices();

  // The host services to pass to hdcorvidCreateSubscriber (one reference, the workbench's).
  zel::IHostServices* services();
  // From now on the plug-in is served under iid::kMessageSubscription.
  void LendPlugin(hdcorvid::IMessageSubscription* plugin, AdapterFor adapterFor);
  // Before the plug-in goes: subscriptions the subscriber made and left are findings, and are
  // unsubscribed; the stand-in forwards nothing afterwards.
  void EndPlugin();
  // At the end of the run: a finding for each reference the subscriber kept or gave back too
  // often, each block of the allocator and trace buffer it left; every real reference the
  // stand-ins hold is given back. Returns the blocks and buffers it left, which the host's
  // balance then shows too.
  struct Left {
    int64_t blocks = 0, buffers = 0;
  };
  Left Settle();

  // True once the subscriber unsubscribed adapter through the lent plug-in and did not
  // subscribe it again.
  bool UnsubscribedItself(hdcorvid::IMessageSubscriber* adapter);

  // Inside the stand-ins.
  TraceBook& book() { return book_; }
  size_t subscriber() const { return subscriber_; }
  zel::IHostServices& real() { return real_; }

 private:
  class Services;
  zel::ResultCode Lookup(zel::InterfaceId iid, uint32_t reserved, zel::IObject** out);

  TraceBook& book_;
  const size_t subscriber_;
  zel::IHostServices& real_;
  std::unique_ptr<Services> services_;
  std::vector<std::unique_ptr<ServiceStandIn>> standIns_;
  std::unique_ptr<PluginStandIn> plugin_;
  std::mutex mutex_;
};

// Where a call through a stand-in came from: "during the delivery of line 6 (49, 1)" or
// "outside any delivery".
std::string CallOrigin();

}  // namespace workbench
