/* A C host of hdcorvid.dll linked at load time through the import library the package
 * chooses. In MSVC mode it has no C runtime (entry point Start); with mingw, main calls
 * Start. The SDK headers are C++, so it declares the two entry points itself. Exit code 0
 * when both answer as documented; otherwise the number of the failed check. */
#include <stdint.h>

typedef int32_t ResultCode;

__declspec(dllimport) ResultCode
    __stdcall zelGetObjectFactory(void* hostServices, uint32_t classId, void** out);
__declspec(dllimport) ResultCode __stdcall zelCanUnloadModule(void);

enum { kWrongClassId = 0x12345678u };
#define kClassNotAvailable ((ResultCode)0x80000043u)

int Start(void) {
  void* factory = 0;
  if (zelGetObjectFactory(0, kWrongClassId, &factory) != kClassNotAvailable) return 1;
  if (factory != 0) return 2;
  if (zelCanUnloadModule() != 0) return 3;
  return 0;
}

#ifdef __MINGW32__
int main(void) {
  return Start();
}
#endif
