#include "module/exception_to_result.h"

#include <new>
#include <stdexcept>

#include "module/trace_record.h"
#include "zel/rtl/error_handling/exceptions.h"
#include "zel/rtl/error_handling/objclient.h"
#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"

namespace hdcorvid {
namespace {

constexpr char kConstructionPrefix[] = "Exception during object construction: ";

// Writes one line when a tracer is given.
class LineWriter {
 public:
  LineWriter(zel::ITracer* tracer, const char* prefix, int32_t level) noexcept
      : tracer_(tracer), prefix_(prefix == nullptr ? "" : prefix), level_(level) {}

  void Write(const char* text) const noexcept {
    if (tracer_ == nullptr) return;
    TraceRecord record;
    record.Open(tracer_, level_);
    record.Append(prefix_);
    record.Append(text);
    record.Commit();
  }

 private:
  zel::ITracer* tracer_;
  const char* prefix_;
  int32_t level_;
};

zel::ResultCode ResultOfCodeException(const zel::ResultCodeException& exception) noexcept {
  ZEL_CHECK(exception.code() != 0);
  return exception.code() == 0 ? zel::result::kUnexpected : exception.code();
}

// The handlers are tried in order; the first that matches decides.
zel::ResultCode MapCurrentException(const LineWriter& line) noexcept {
  try {
    throw;
  } catch (const zel::ResultCodeException& exception) {
    line.Write(exception.what());
    return ResultOfCodeException(exception);
  } catch (const zel::Exception& exception) {
    line.Write(exception.what());
    return zel::result::kUnknownException;
  } catch (const std::bad_alloc& exception) {
    line.Write(exception.what());
    return zel::result::kOutOfMemory;
  } catch (const std::length_error& exception) {
    line.Write(exception.what());
    return zel::result::kOutOfMemory;
  } catch (const std::exception& exception) {
    line.Write(exception.what());
    return zel::result::kUnknownException;
  } catch (...) {
    ZEL_CHECK(false);
    return zel::result::kUnknownException;
  }
}

}  // namespace

zel::ResultCode CurrentExceptionToResult() noexcept {
  return MapCurrentException(LineWriter(nullptr, nullptr, 0));
}

zel::ResultCode CurrentExceptionToResultTraced(zel::ITracer* tracer, const char* prefix,
                                               int32_t level) noexcept {
  return MapCurrentException(LineWriter(tracer, prefix, level));
}

zel::ResultCode ConstructionExceptionToResult(zel::IHostServices* services) noexcept {
  zel::RefPtr<zel::ITracer> tracer;
  if (services == nullptr || zel::Failed(zel::GetService(services, zel::iid::kTracer, &tracer))) {
    return CurrentExceptionToResult();
  }
  return CurrentExceptionToResultTraced(tracer.get(), kConstructionPrefix,
                                        trace_level::kConstructionFailure);
}

}  // namespace hdcorvid
