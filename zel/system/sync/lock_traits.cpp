#include "zel/system/sync/lock_traits.h"

#include "zel/rtl/error_handling/result_codes.h"
#include "zel/rtl/error_handling/result_text.h"
#include "zel/runtime_check.h"

namespace zel {
namespace {

constexpr int32_t kSemaphoreMaximum = 0x7FFFFFFF;

}  // namespace

OwnedSemaphore::~OwnedSemaphore() {
  if (handle_ == nullptr) return;
  ZEL_CHECK(platform::CloseSemaphore(handle_));
}

ResultCode OwnedSemaphore::Create() noexcept {
  handle_ = platform::CreateCountingSemaphore(0, kSemaphoreMaximum);
  return handle_ == nullptr ? ResultFromWin32Error(platform::LastError()) : result::kNoError;
}

ResultCode OwnedSemaphore::Close() noexcept {
  ZEL_CHECK(handle_ != nullptr);
  platform::SemaphoreHandle handle = handle_;
  handle_ = nullptr;
  if (handle == nullptr || platform::CloseSemaphore(handle)) return result::kNoError;
  return ResultFromWin32Error(platform::LastError());
}

ReaderWriterLock::ReaderWriterLock() noexcept {
  guard_.Initialize();
}

ResultCode ReaderWriterLock::CreateSemaphores() noexcept {
  ZEL_CHECK(readerSemaphore_.get() == nullptr);
  waitingReaders_ = 0;
  waitingWriters_ = 0;
  state_ = 0;
  ResultCode result = readerSemaphore_.Create();
  if (Failed(result)) return result;
  result = writerSemaphore_.Create();
  if (Failed(result)) readerSemaphore_.Close();
  return result;
}

void ReaderWriterLock::DestroyLock() noexcept {
  if (readerSemaphore_.get() != nullptr) {
    readerSemaphore_.Close();
    writerSemaphore_.Close();
  }
  guard_.Delete();
}

}  // namespace zel
