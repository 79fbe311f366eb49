/*
 * Gives up a reader-writer lock when a structured exception unwinds past the frame that holds it,
 * on 32-bit Windows only.
 */
#include "bridge/structured_unwind_frame.h"

#if defined(_WIN32) && defined(__i386__)

#include <windows.h>

#include <cstddef>
#include <type_traits>

namespace hdcorvid {

int __cdecl StructuredUnwindFrame::OnException(void* exception, void* record, void*,
                                               void*) noexcept {
  // The handler receives just the record's address and casts it back to the frame, which works
  // only with the record at offset 0.
  static_assert(std::is_standard_layout<StructuredUnwindFrame>::value &&
                    offsetof(StructuredUnwindFrame, record_) == 0,
                "the record's address is the frame's");
  static_assert(sizeof(Record) == sizeof(EXCEPTION_REGISTRATION_RECORD) &&
                    offsetof(Record, previous) == offsetof(EXCEPTION_REGISTRATION_RECORD, Next) &&
                    offsetof(Record, handler) == offsetof(EXCEPTION_REGISTRATION_RECORD, Handler),
                "the system's record layout");
  const DWORD flags = static_cast<const EXCEPTION_RECORD*>(exception)->ExceptionFlags;
  // The search pass sets neither flag, so the lock stays held until the unwind really happens.
  if ((flags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0) {
    auto* frame = static_cast<StructuredUnwindFrame*>(record);
    // Taken out first, so that an unwind that reaches this record again leaves nothing twice.
    zel::ReaderWriterLock* lock = frame->lock_;
    frame->lock_ = nullptr;
    if (lock != nullptr) lock->LeaveLock();
  }
  // Returned on both passes: the exception is never handled here and goes on to the next record.
  return ExceptionContinueSearch;
}

}  // namespace hdcorvid

#endif
