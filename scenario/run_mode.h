// One way of playing a scenario on its stage (scenario/stage.h), which RunScenario chooses:
// the default run (scenario/default_run.h), the sweep's run of it (the same, checking what took
// effect after each step), the workbench's (scenario/workbench_run.h) or the steps of a run
// block (scenario/block_run.h).
#pragma once

namespace scenarios {

class RunMode {
 public:
  virtual ~RunMode() = default;
  // Plays the scenario on a prepared stage, from the creation to the final reports.
  virtual void Play() = 0;
};

}  // namespace scenarios
