/*
 * Carries an error's source position, description and optional inner exception, and turns them
 * into text for display. An exception owns a clone of its inner one, so copying or destroying it
 * does the same to the whole chain. Exceptions held this way live in process heap blocks and end
 * in DestroyException, not in delete. ResultCodeException adds the code and its text to the
 * description, and GetInterfaceException adds the interface id after that.
 */
#include "zel/rtl/error_handling/exceptions.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zel/rtl/error_handling/result_text.h"
#include "zel/rtl/error_handling/standard_exceptions.h"
#include "zel/rtl/memory/heap.h"
#include "zel/rtl/string/conversion.h"

namespace zel {
namespace {

// Appends narrow text widened in the process locale; a null text counts as empty.
void AppendWidened(wstring_t& target, const char* text) {
  if (text == nullptr) return;
  wstring_t widened;
  // Any failure of the conversion surfaces as a bad cast, running out of memory included.
  if (Failed(NarrowToWide(text, text + strlen(text), widened))) ThrowBadCast();
  target.append(widened.data(), widened.size());
}

void AppendWide(wstring_t& target, const char16* text) {
  target.append(text);
}

}  // namespace

void AbstractOperationCalled() noexcept {
  // Nominal result 0x800000C2; nothing can go on after a call through an abstract slot.
  abort();
}

Exception::Exception(const char* file, int32_t line, const wstring_t& description,
                     const Exception* inner)
    : file_(file), line_(line), description_(description) {
  // The caller keeps its inner exception; this object owns only the clone.
  if (inner != nullptr) inner_ = inner->Clone();
}

Exception::Exception(const Exception& other)
    : std::exception(), file_(other.file_), line_(other.line_), description_(other.description_) {
  // Cloned rather than shared: each destructor destroys its own inner_, so a shared one would be
  // freed twice.
  if (other.inner_ != nullptr) inner_ = other.inner_->Clone();
}

Exception::~Exception() {
  DestroyException(inner_);
}

wstring_t Exception::GetDescription() const {
  return description_;
}

void Exception::Rethrow() const {
  AbstractOperationCalled();
}

// A class whose objects serve as inner exceptions must override this, since the base version ends
// the process.
Exception* Exception::Clone() const {
  AbstractOperationCalled();
}

void DestroyException(Exception* exception) noexcept {
  if (exception == nullptr) return;
  // The destructor destroys the inner exception first, so the call recurses down the chain. The
  // block must have come from AllocateExceptionBlock and start at this address.
  exception->~Exception();
  detail::FreeExceptionBlock(exception);
}

namespace detail {

void* AllocateExceptionBlock(size_t size) {
  // A null allocator selects the process heap; FreeExceptionBlock has to pass null as well to
  // match.
  return AllocateBlock(nullptr, size);
}

void FreeExceptionBlock(void* block) noexcept {
  FreeBlock(nullptr, block);
}

}  // namespace detail

wstring_t ResultCodeException::GetDescription() const {
  wstring_t text(description());
  if (!text.empty()) AppendWide(text, ZEL_WIDE(": "));
  char digits[12];
  // The step through uint32_t keeps a negative code at eight digits where unsigned long has 64
  // bits; sign extension would make it sixteen, too many for the buffer.
  snprintf(digits, sizeof digits, "%08lx",
           static_cast<unsigned long>(static_cast<uint32_t>(code_)));
  AppendWide(text, ZEL_WIDE("0x"));
  AppendWidened(text, digits);
  AppendWide(text, ZEL_WIDE(" ("));
  wstring_t codeText = GetResultCodeText(code_);
  text.append(codeText.data(), codeText.size());
  AppendWide(text, ZEL_WIDE(")"));
  return text;
}

wstring_t GetInterfaceException::GetDescription() const {
  wstring_t text = ResultCodeException::GetDescription();
  if (!text.empty()) AppendWide(text, ZEL_WIDE(": "));
  static const char16 kIidLabel[] = ZEL_WIDE("iid = 0x");
  // The length leaves out the terminating NUL that sizeof counts.
  AppendFormatted(text, FormatOptions(), kIidLabel, sizeof kIidLabel / sizeof kIidLabel[0] - 1,
                  nullptr, 0);
  FormatOptions eightDigits;
  eightDigits.width = 8;
  // 0x30 is the character 0, so an iid of 0x1f is appended as 0000001f.
  eightDigits.fill = 0x30;
  AppendUnsigned(text, 16, eightDigits, iid_);
  return text;
}

wstring_t GetDisplayText(const Exception& exception) {
  wstring_t text;
  AppendWidened(text, exception.what());
  AppendWide(text, ZEL_WIDE(" - "));
  wstring_t description = exception.GetDescription();
  text.append(description.data(), description.size());
  AppendWide(text, ZEL_WIDE(". At "));
  AppendWidened(text, exception.file());
  AppendWide(text, ZEL_WIDE("("));
  char line[16];
  snprintf(line, sizeof line, "%ld", static_cast<long>(exception.line()));
  AppendWidened(text, line);
  AppendWide(text, ZEL_WIDE(") "));
  return text;
}

}  // namespace zel
