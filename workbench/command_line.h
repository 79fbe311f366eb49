// The workbench's command line, read the same way by hdcorvid-workbench and by
// `hostsim MODULE --subscriber-module ...`, which hands its whole command line over.
#pragma once

#include <stdio.h>

#include <string>

namespace workbench {

// Which program reads the command line: hostsim's form also takes the hdcorvid module as its
// first argument and knows --sweep as hostsim's.
enum class CommandForm { kWorkbench, kHostsim };

// True for an argument only the workbench takes: hostsim hands such a command line over.
bool IsWorkbenchOption(const std::string& argument);

// The workbench's options past --help and --scenario FILE, as a refusal lists them.
std::string WorkbenchOptionNames();

// The workbench's usage, written for subscriber authors.
void PrintWorkbenchUsage(FILE* to, const char* program);

// Reads the command line, the scenario file and the subscriber module, and runs the workbench.
// Returns the exit status: 0 when nothing was found, 1 after a PROBLEM line, 2 for a wrong
// command line, scenario or subscriber module.
int WorkbenchMain(int argc, char** argv, CommandForm form);

// The hdcorvid module in the folder of this program's own file.
std::string ModuleBesideProgram();

// The path of this program's own file; empty when it cannot be told.
std::string ThisProgram();

}  // namespace workbench
