// A client of hdcorvid.dll linked at load time: it calls both entry points through an import
// library, never through LoadLibrary or GetProcAddress, and checks their answers. Built twice
// from this one source: by mingw g++ against libhdcorvid.dll.a, and freestanding for the MSVC
// ABI (clang, lld-link) against hdcorvid.lib. Includes SDK headers only; writes through
// WriteFile. Exit code: the number of failed checks.
#include <stdint.h>

#include "hdcorvid/plugin.h"
#include "zel/rtl/error_handling/result_codes.h"

extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* bytes, uint32_t count,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);
}

namespace {

constexpr uint32_t kStandardOutput = static_cast<uint32_t>(-11);

void Write(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  uint32_t written = 0;
  WriteFile(GetStdHandle(kStandardOutput), text, length, &written, nullptr);
}

void WriteHex(uint32_t value) {
  char digits[11] = "0x";
  for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 0xF];
  digits[10] = '\0';
  Write(digits);
}

// One line per check: what was called, what it answered, and the expectation on a mismatch.
class Report {
 public:
  void Check(const char* what, uint32_t actual, uint32_t expected) {
    Write(what);
    Write(": ");
    WriteHex(actual);
    if (actual != expected) {
      Write("  MISMATCH, expected ");
      WriteHex(expected);
      ++failures_;
    }
    Write("\n");
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

// Host services of the client's own that offer no service; they note the last one asked for.
class RefusingServices final : public zel::IHostServices {
 public:
  uint32_t ZEL_CALL AddRef() override { return 1; }
  uint32_t ZEL_CALL Release() override { return 1; }
  zel::ResultCode ZEL_CALL QueryInterface(zel::InterfaceId, void** out) override {
    *out = nullptr;
    return zel::result::kInterfaceNotSupported;
  }
  zel::ResultCode ZEL_CALL GetService(zel::InterfaceId iid, uint32_t, zel::IObject** out) override {
    lastAsked = iid;
    *out = nullptr;
    return zel::result::kInterfaceNotSupported;
  }

  zel::InterfaceId lastAsked = 0;
};

int RunChecks() {
  Report report;
  RefusingServices services;
  report.Check("zelCanUnloadModule() at start", zelCanUnloadModule(), zel::result::kNoError);
  report.Check("zelGetObjectFactory(services, plug-in class, null)",
               zelGetObjectFactory(&services, hdcorvid::kPluginClassId, nullptr),
               zel::result::kInvalidArgument);

  zel::IObject* object = nullptr;
  report.Check("zelGetObjectFactory(services, plug-in class, &factory)",
               zelGetObjectFactory(&services, hdcorvid::kPluginClassId, &object),
               zel::result::kNoError);
  if (object == nullptr) {
    Write("no factory\n");
    return report.failures() + 1;
  }
  report.Check("zelCanUnloadModule() with the factory held", zelCanUnloadModule(),
               zel::result::kFalse);

  // Through the factory's table, with calls back into the client's services.
  auto* factory = static_cast<zel::IObjectFactory*>(object);
  void* plugin = &services;
  report.Check("CreateInstance with services that refuse the allocator",
               factory->CreateInstance(&services, hdcorvid::iid::kMessageSubscription, &plugin),
               zel::result::kInterfaceNotSupported);
  report.Check("  the service asked for (IAllocator)", services.lastAsked, zel::iid::kAllocator);
  report.Check("  the plug-in pointer left (null)", plugin == nullptr ? 0 : 1, 0);
  report.Check("factory Release()", factory->Release(), 0);
  report.Check("zelCanUnloadModule() after the release", zelCanUnloadModule(),
               zel::result::kNoError);
  return report.failures();
}

}  // namespace

#if defined(_MSC_VER)
// Freestanding: the entry point named to lld-link, and the handler of a pure virtual call.
extern "C" void __cdecl Start() {
  ExitProcess(static_cast<uint32_t>(RunChecks()));
}
extern "C" int __cdecl _purecall() {
  ExitProcess(100);
  return 0;
}
#else
int main() {
  return RunChecks();
}
#endif
