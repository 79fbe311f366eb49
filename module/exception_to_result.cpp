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

// Writes "<prefix><text>" as one line when a tracer is given. A failure while composing
// the line shortens it to what was written so far, and the buffer still goes back to the
// host; the result never depends on tracing.
class LineWriter {
 public:
  LineWriter(zel::ITracer* tracer, const char* prefix, int32_t level) noexcept
      : tracer_(tracer), prefix_(prefix == nullptr ? "" : prefix), level_(level) {}

  void Write(const char* text) const noexcept {
    WriteWith([text](TraceRecord& record) { record.Append(text); });
  }

  void Write(const zel::Exception& exception) const noexcept {
    WriteWith([&exception](TraceRecord& record) { record.WriteException(exception); });
  }

 private:
  template <class AppendText>
  void WriteWith(const AppendText& appendText) const noexcept {
    if (tracer_ == nullptr) return;
    TraceRecord record;
    record.Open(tracer_, level_);
    if (!record.active()) return;
    try {
      record.Append(prefix_);
      appendText(record);
    } catch (...) {
      // The line keeps what was written before the failure.
    }
    record.Commit();
  }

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
  } catch (const zel::contract::RequireViolation& exception) {
    line.Write(exception);
    return zel::result::kRequireViolation;
  } catch (const zel::contract::InvariantViolation& exception) {
    line.Write(exception);
    return zel::result::kInvariantViolation;
  } catch (const zel::contract::EnsureViolation& exception) {
    line.Write(exception);
    return zel::result::kEnsureViolation;
  } catch (const zel::ResultCodeException& exception) {
    line.Write(exception);
    return ResultOfCodeException(exception);
  } catch (const zel::Exception& exception) {
    line.Write(exception);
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
