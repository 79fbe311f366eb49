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

// Writes "<prefix><text>" as one line when a tracer is given and passes the mapped result
// on. A failure while composing the line (out of memory, a text that cannot be converted)
// shortens the line to what was written so far, the buffer still goes back to the host,
// and the result becomes that failure's own mapped result.
class LineWriter {
 public:
  LineWriter(zel::ITracer* tracer, const char* prefix, int32_t level) noexcept
      : tracer_(tracer), prefix_(prefix == nullptr ? "" : prefix), level_(level) {}

  zel::ResultCode Write(const char* text, zel::ResultCode result) const noexcept {
    return WriteWith([text](TraceRecord& record) { record.Append(text); }, result);
  }

  zel::ResultCode Write(const zel::Exception& exception, zel::ResultCode result) const noexcept {
    return WriteWith([&exception](TraceRecord& record) { record.WriteException(exception); },
                     result);
  }

 private:
  template <class AppendText>
  zel::ResultCode WriteWith(const AppendText& appendText, zel::ResultCode result) const noexcept {
    if (tracer_ == nullptr) return result;
    GuardedTraceRecord guarded(std::in_place);
    TraceRecord& record = guarded.held();
    record.Open(tracer_, level_);
    if (!record.active()) return result;
    try {
      record.Append(prefix_);
      appendText(record);
    } catch (...) {
      result = CurrentExceptionToResult();
    }
    record.Commit();
    return result;
  }

  // Borrowed: the caller keeps the tracer alive while the writer is in use.
  zel::ITracer* tracer_;
  const char* prefix_;
  int32_t level_;
};

zel::ResultCode ResultOfCodeException(const zel::ResultCodeException& exception) noexcept {
  ZEL_CHECK(exception.code() != 0);
  // A zero code does not leave here as the result of an exception; kUnexpected takes its place.
  return exception.code() == 0 ? zel::result::kUnexpected : exception.code();
}

// The handlers are tried in order; the first that matches decides.
zel::ResultCode MapCurrentException(const LineWriter& line) noexcept {
  try {
    // With no exception current, this rethrow would call std::terminate.
    throw;
  } catch (const zel::contract::RequireViolation& exception) {
    return line.Write(exception, zel::result::kRequireViolation);
  } catch (const zel::contract::InvariantViolation& exception) {
    return line.Write(exception, zel::result::kInvariantViolation);
  } catch (const zel::contract::EnsureViolation& exception) {
    return line.Write(exception, zel::result::kEnsureViolation);
  } catch (const zel::ResultCodeException& exception) {
    return line.Write(exception, ResultOfCodeException(exception));
  } catch (const zel::Exception& exception) {
    // The four types above also convert to this base type, so this handler must stay below them or
    // it would take their exceptions.
    return line.Write(exception, zel::result::kUnknownException);
  } catch (const std::bad_alloc& exception) {
    return line.Write(exception.what(), zel::result::kOutOfMemory);
  } catch (const std::length_error& exception) {
    // Has to come before std::exception, its base class, to be reached.
    return line.Write(exception.what(), zel::result::kOutOfMemory);
  } catch (const std::exception& exception) {
    return line.Write(exception.what(), zel::result::kUnknownException);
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
  zel::GuardedRef<zel::ITracer> tracer(std::in_place);
  if (services == nullptr ||
      zel::Failed(zel::GetService(services, zel::iid::kTracer, &tracer.held()))) {
    return CurrentExceptionToResult();
  }
  return CurrentExceptionToResultTraced(tracer.held().get(), kConstructionPrefix,
                                        trace_level::kConstructionFailure);
}

}  // namespace hdcorvid
