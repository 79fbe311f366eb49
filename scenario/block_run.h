// A scenario's run block: its steps in order (services withheld, failures injected, the
// factory and plug-in made and released, subscriptions), then what the default run ends with.
#pragma once

#include "client/counted_ref.h"
#include "hdcorvid/plugin.h"
#include "scenario/run_mode.h"
#include "scenario/scenario.h"
#include "scenario/stage.h"

namespace scenarios {

class BlockRun final : public RunMode {
 public:
  explicit BlockRun(Stage& stage) : stage_(stage) {}

  // A factory or plug-in that could not be made (a failure the sweep explains, or a problem)
  // ends the steps.
  void Play() override;

 private:
  // False when the steps cannot go on.
  bool Take(const Step& step);
  // Withholds a service or injects a failure.
  void Arrange(const Step& step);
  client::CountedRef<zel::IObjectFactory> FactoryRef();
  bool Create(const Step& step);
  void CanUnload(const Step& step);
  void SecondaryMethod();
  void Subscribe(const Step& step);
  void Unsubscribe(const Step& step);
  void ReportReferences();
  void ReleaseFactory();
  void ReleasePlugin();

  Stage& stage_;
  client::CountedRef<zel::IObjectFactory> factory_;            // while held
  client::CountedRef<hdcorvid::IMessageSubscription> plugin_;  // while alive
};

}  // namespace scenarios
