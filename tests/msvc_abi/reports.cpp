#include "reports.h"

#include "freestanding.h"
#include "hdcorvid/runtime_check_report.h"

namespace reports {
namespace {

struct Log {
  Mark mark;
  uint32_t lastNumber;  // the report's own number, as the handler counted it
};

// Constant-initialised: there is no C runtime to run dynamic initialisers.
Log log = {{0, 0}, 0};

// The image of hdcorvid.dll: [base, base + SizeOfImage) from its PE header.
bool InsideTheModule(const void* address) {
  const auto* base = static_cast<const uint8_t*>(GetModuleHandleW(L"hdcorvid.dll"));
  if (base == nullptr || address == nullptr) return false;
  const uint32_t peHeader = *reinterpret_cast<const uint32_t*>(base + 0x3C);
  const uint32_t sizeOfImage = *reinterpret_cast<const uint32_t*>(base + peHeader + 0x50);
  const auto* at = static_cast<const uint8_t*>(address);
  return at >= base && at < base + sizeOfImage;
}

void Record(void* context, const hdcorvid::RuntimeCheckReport* report) {
  Log& into = *static_cast<Log*>(context);
  ++into.mark.seen;
  if (!InsideTheModule(report->moduleAddress)) ++into.mark.outsideTheModule;
  into.lastNumber = report->number;
}

}  // namespace

bool Install() {
  return hdcorvid::InstallRuntimeCheckHandler(&Record, &log);
}

void Remove() {
  hdcorvid::RemoveRuntimeCheckHandler();
}

Mark Now() {
  return log.mark;
}

void CheckSince(Checks& checks, const char* what, const Mark& since, uint32_t expected) {
  checks.Number(Text(what).Add(": runtime-check reports continued"), static_cast<int32_t>(expected),
                static_cast<int32_t>(log.mark.seen - since.seen));
  checks.Number(Text(what).Add(": reports from outside hdcorvid.dll"), 0,
                static_cast<int32_t>(log.mark.outsideTheModule - since.outsideTheModule));
  checks.Number(Text(what).Add(": the handler's own count"), static_cast<int32_t>(log.mark.seen),
                static_cast<int32_t>(hdcorvid::RuntimeCheckReportCount()));
  if (expected != 0) {
    checks.Number(Text(what).Add(": the last report's number"), static_cast<int32_t>(log.mark.seen),
                  static_cast<int32_t>(log.lastNumber));
  }
}

}  // namespace reports
