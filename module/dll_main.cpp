// The library's load notification: turns off per-thread notifications on attach and
// reports success for every notification.
#include <windows.h>

#include "zel/system/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) zel::platform::DisableThreadNotifications(instance);
  return TRUE;
}
