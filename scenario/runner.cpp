#include "scenario/runner.h"

#include <stdio.h>

#include <memory>

#include "scenario/block_run.h"
#include "scenario/default_run.h"
#include "scenario/report.h"
#include "scenario/stage.h"
#include "scenario/workbench_run.h"

namespace scenarios {
namespace {

// Without hooks the scenario holds no module subscriber; with them it has no run block.
std::unique_ptr<RunMode> ModeFor(Stage& stage, RunHooks* hooks) {
  if (stage.scenario().runLine) return std::make_unique<BlockRun>(stage);
  if (hooks != nullptr) return std::make_unique<WorkbenchRun>(stage, *hooks);
  if (Sweeping()) return std::make_unique<SweptRun>(stage);
  return std::make_unique<DefaultRun>(stage);
}

}  // namespace

void RunScenario(const sim::ModuleLibrary& module, const Scenario& scenario,
                 const std::string& title, sim::Host& host, RunHooks* hooks) {
  printf("\n== %s\n", title.c_str());
  Stage stage(module, scenario, host);
  stage.Prepare();
  ModeFor(stage, hooks)->Play();
}

}  // namespace scenarios
