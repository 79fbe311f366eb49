// hdcorvid-workbench: the validator of subscriber modules (workbench/command_line.h).
#include "workbench/command_line.h"

int main(int argc, char** argv) {
  return workbench::WorkbenchMain(argc, argv, workbench::CommandForm::kWorkbench);
}
