// The smallest DLL, built for another machine than 32-bit x86 to show that the workbench
// names the machine.
extern "C" __declspec(dllexport) int Nothing() {
  return 0;
}
