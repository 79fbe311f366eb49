#include <utility>

#include "module/trace_record.h"
#include "wrappers/corvid_wrappers.h"

namespace hdcorvid {
namespace {

constexpr char kIoCreateBegin[] = "HdCorvidPlugin::GetIo IOCreate begin";
constexpr char kIoCreateEnd[] = "HdCorvidPlugin::GetIo IOCreate end";
// What the adapter's WrapIo is asked to make of a Corvid IO object.
constexpr uint32_t kWrapIoSelector = 10;

}  // namespace

zel::ResultCode CreateItemWrapper(zel::IHostServices* services, CorvidItemWrapper** out) noexcept {
  return CorvidItemWrapper::Create(services, out);
}

CorvidItemWrapper::CorvidItemWrapper(zel::IHostServices* services)
    : services_(AcquireServiceSet(services)) {}

void CorvidItemWrapper::Attach(corvid::CorvidObject* object, bool enumerable,
                               corvid::CorvidObject* presetIo) noexcept {
  object_.Reset(object);
  enumerable_ = enumerable;
  presetIo_ = presetIo;
}

ResultCode ZEL_CALL CorvidItemWrapper::GetEnumerator(ICorvidItemEnum** out) noexcept {
  if (object_.get() == nullptr || out == nullptr) return zel::result::kUnspecifiedError;
  if (!enumerable_) return zel::result::kNotFound;
  // Held from the moment the creator writes it: the creator's own last call may raise.
  zel::Guard<CorvidItemEnumWrapper*, zel::ReleaseIt> enumerator(nullptr);
  ResultCode result = CreateItemEnumWrapper(services_.services.get(), &enumerator.held());
  if (zel::Failed(result)) return result;
  // Declared in this order so that a failure closes the child before the enumerator goes.
  GuardedCorvidObject child(std::in_place);
  if (zel::Failed(corvid_calls::OpenChild(object_.get(), child.held().out()))) {
    return zel::result::kUnspecifiedError;
  }
  enumerator.held()->Attach(child.held().Detach());
  *out = std::exchange(enumerator.held(), nullptr);
  return zel::result::kNoError;
}

ResultCode ZEL_CALL CorvidItemWrapper::GetIo(zel::IObject** out) noexcept {
  if (object_.get() == nullptr || out == nullptr) return zel::result::kUnspecifiedError;
  if (presetIo_ != nullptr) return WrapIo(presetIo_, nullptr, out);
  if (enumerable_) return zel::result::kNotFound;
  return CreateAndWrapIo(out);
}

// The new IO object belongs to the zel IO object once WrapIo succeeds; when the adapter
// cannot be had or WrapIo fails it is disposed of here, as is whatever a failed IOCreate
// left behind, also when a structured exception from the host or Corvid passes.
ResultCode CorvidItemWrapper::CreateAndWrapIo(zel::IObject** out) noexcept {
  TraceIoCreation(kIoCreateBegin);
  GuardedCorvidObject io(std::in_place);
  if (zel::Failed(corvid_calls::IOCreate(object_.get(), io.held().out()))) {
    return zel::result::kUnspecifiedError;
  }
  TraceIoCreation(kIoCreateEnd);
  return WrapIo(io.held().get(), &io.held(), out);
}

// A created IO object is handed over as soon as WrapIo succeeds, before the adapter is
// released: a raise from that Release must not dispose of what the zel IO object owns.
ResultCode CorvidItemWrapper::WrapIo(corvid::CorvidObject* io, OwnedCorvidObject* created,
                                     zel::IObject** out) noexcept {
  zel::GuardedRef<zel::ICorvidIoAdapter> adapter(std::in_place);
  ResultCode result =
      zel::GetService(services_.services.get(), zel::iid::kCorvidIoAdapter, &adapter.held());
  if (zel::Failed(result)) return result;
  result = adapter.held()->WrapIo(kWrapIoSelector, io, created == nullptr, out);
  if (zel::Succeeded(result) && created != nullptr) created->Detach();
  return result;
}

void CorvidItemWrapper::TraceIoCreation(const char* text) noexcept {
  GuardedTraceRecord record(std::in_place);
  record.held().Open(services_.tracer.get(), trace_level::kIoCreation);
  record.held().Append(text);
  record.held().Commit();
}

ResultCode ZEL_CALL CorvidItemWrapper::Reserved5() noexcept {
  return zel::result::kNotImplemented;
}

ResultCode ZEL_CALL CorvidItemWrapper::Reserved6() noexcept {
  return zel::result::kNotImplemented;
}

}  // namespace hdcorvid
