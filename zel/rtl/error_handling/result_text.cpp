/*
 * Gives result codes their English texts and turns Win32 error numbers into result codes. The
 * facility bits of a code decide which of two tables is searched: one for the platform facility,
 * one for everything else. Both tables end in a fallback text, so a lookup never yields null. The
 * Win32 mapping is a separate step that comes first when the error starts as a Win32 number: 126
 * becomes kModuleNotFound, whose text is "Module not found".
 */
#include "zel/rtl/error_handling/result_text.h"

#include "zel/rtl/error_handling/result_codes.h"
#include "zel/runtime_check.h"

namespace zel {
namespace {

// Bits 16 to 30. For example, 0x80010002 masked with this leaves 0x00010000, the platform
// facility, while 0x80000041 leaves 0.
constexpr uint32_t kFacilityMask = 0x7FFF0000u;
constexpr uint32_t kPlatformFacility = 0x00010000u;

// The sign bit takes no part in the facility.
bool IsPlatformFacility(ResultCode code) noexcept {
  // Made unsigned first, so that the mask and the comparison work on the plain bit pattern of a
  // negative code.
  return (static_cast<uint32_t>(code) & kFacilityMask) == kPlatformFacility;
}

// Looked up by the full 32-bit value: no positive value other than 0 and 1 has a text.
const char16* GeneralResultCodeText(ResultCode code) noexcept {
  using namespace result;
  // A code of the platform facility added here would never be found, because GetResultCodeText
  // sends such codes to the other table.
  switch (code) {
    case kNoError:
      return ZEL_WIDE("No error");
    case kFalse:
      return ZEL_WIDE("False");
    case kInterfaceNotSupported:
      return ZEL_WIDE("Interface not supported");
    case kUnexpected:
      return ZEL_WIDE("Unexpected");
    case kOutOfMemory:
      return ZEL_WIDE("Out of memory");
    case kNotSupported:
      return ZEL_WIDE("Not supported");
    case kNotImplemented:
      return ZEL_WIDE("Not implemented");
    case kBufferTooSmall:
      return ZEL_WIDE("Buffer too small");
    case kAccessDenied:
      return ZEL_WIDE("Access denied");
    case kInvalidArgument:
      return ZEL_WIDE("Invalid argument");
    case kNotMatched:
      return ZEL_WIDE("Not matched");
    case kUnspecifiedError:
      return ZEL_WIDE("Unspecified error");
    case kNotFound:
      return ZEL_WIDE("Not found");
    case kFound:
      return ZEL_WIDE("Found");
    case kLocked:
      return ZEL_WIDE("Locked");
    case kNotLocked:
      return ZEL_WIDE("Not locked");
    case kOperationCancelled:
      return ZEL_WIDE("Operation cancelled");
    case kMethodNotFound:
      return ZEL_WIDE("Method not found");
    case kStackIsEmpty:
      return ZEL_WIDE("Stack is empty");
    case kMediaError:
      return ZEL_WIDE("Media error");
    case kInvalidSignature:
      return ZEL_WIDE("Invalid signature");
    case kInvalidVersion:
      return ZEL_WIDE("Invalid version");
    case kInvalidSize:
      return ZEL_WIDE("Invalid size");
    case kInvalidType:
      return ZEL_WIDE("Invalid type");
    case kInvalidIndex:
      return ZEL_WIDE("Invalid index");
    case kOutOfSpace:
      return ZEL_WIDE("Out of space");
    case kNotReady:
      return ZEL_WIDE("Not ready");
    case kLessThan:
      return ZEL_WIDE("Less than");
    case kMoreThan:
      return ZEL_WIDE("More than");
    case kProhibited:
      return ZEL_WIDE("Prohibited");
    case kAlreadyDone:
      return ZEL_WIDE("Already done");
    case kNeedReboot:
      return ZEL_WIDE("Need reboot");
    case kBasesCorrupted:
      return ZEL_WIDE("Bases corrupted");
    case kInvalidState:
      return ZEL_WIDE("Invalid state");
    case kNotInitialized:
      return ZEL_WIDE("Not initialized");
    case kInsufficientResources:
      return ZEL_WIDE("Insufficient resources");
    case kInvalidResult:
      return ZEL_WIDE("Invalid result");
    case kUnknownException:
      return ZEL_WIDE("Unknown exception");
    case kMetaInformationNotFound:
      return ZEL_WIDE("Meta information not found");
    case kPropertyNotFound:
      return ZEL_WIDE("Property not found");
    case kOperationTimeout:
      return ZEL_WIDE("Operation timeout");
    // Also reached by codes of facilities that have no table of their own.
    default:
      return ZEL_WIDE("Unknown result code");
  }
}

}  // namespace

// Returns a string literal, so the caller has nothing to free and may keep the pointer.
const char16* GetPlatformResultCodeText(ResultCode code) noexcept {
  // Callers must test the facility themselves, as GetResultCodeText does; a general code such as 0
  // breaks this precondition.
  ZEL_CHECK(IsPlatformFacility(code));
  using namespace result;
  // The match is on the full value, sign bit included, although the facility test ignores that
  // bit.
  switch (code) {
    case kUnspecifiedPlatformError:
      return ZEL_WIDE("Unspecified platform error");
    case kInvalidHandle:
      return ZEL_WIDE("Invalid handle");
    case kFileNotFound:
      return ZEL_WIDE("File not found");
    case kPathNotFound:
      return ZEL_WIDE("Path not found");
    case kSharingViolation:
      return ZEL_WIDE("Sharing violation");
    case kAlreadyExists:
      return ZEL_WIDE("Already exists");
    case kWaitAbandoned:
      return ZEL_WIDE("Wait abandoned");
    case kSymbolNotFound:
      return ZEL_WIDE("Symbol not found");
    case kSxsIsIncorrect:
      return ZEL_WIDE("Sxs is incorrect");
    case kInvalidPathName:
      return ZEL_WIDE("Invalid path name");
    case kCannotOpenAnonymousToken:
      return ZEL_WIDE("Cannot open an anonymous level security token");
    case kPasswordIsInvalid:
      return ZEL_WIDE("Password is invalid");
    case kModuleNotFound:
      return ZEL_WIDE("Module not found");
    // The code is known to be of the platform facility here, so the fallback text says so, unlike
    // the general one.
    default:
      return ZEL_WIDE("Unknown platform result code");
  }
}

wstring_t GetResultCodeText(ResultCode code) {
  // The facility is tested before the platform lookup, which keeps that function's check
  // satisfied. A code such as 0x00010005, without the sign bit, still goes to the platform table.
  const char16* text =
      IsPlatformFacility(code) ? GetPlatformResultCodeText(code) : GeneralResultCodeText(code);
  return wstring_t(text, nullptr);
}

// Many numbers share one result code, so the Win32 number cannot be recovered from the result.
// Some results are general codes and others belong to the platform table, which decides where
// their text is later looked up.
ResultCode ResultFromWin32Error(uint32_t error) noexcept {
  using namespace result;
  switch (error) {
    // Needs its own case: through the default, success would turn into an error.
    case 0:
      return kNoError;  // ERROR_SUCCESS
    case 1:
      return kNotSupported;  // ERROR_INVALID_FUNCTION
    case 2:
      return kFileNotFound;  // ERROR_FILE_NOT_FOUND
    case 3:
      return kPathNotFound;  // ERROR_PATH_NOT_FOUND
    case 5:
      return kAccessDenied;  // ERROR_ACCESS_DENIED
    case 6:
      return kInvalidHandle;  // ERROR_INVALID_HANDLE
    case 8:
      return kOutOfMemory;  // ERROR_NOT_ENOUGH_MEMORY
    case 24:
      return kInvalidSize;  // ERROR_BAD_LENGTH
    // A general failure that Windows itself reports gets the general code, which keeps it apart
    // from the numbers unknown here, which get the platform one.
    case 31:
      return kUnspecifiedError;  // ERROR_GEN_FAILURE
    case 32:
      return kSharingViolation;  // ERROR_SHARING_VIOLATION
    // A locked region of a file is reported like a file opened without sharing, so callers handle
    // 32 and 33 alike.
    case 33:
      return kSharingViolation;  // ERROR_LOCK_VIOLATION
    case 50:
      return kNotSupported;  // ERROR_NOT_SUPPORTED
    // Shares its result with 183, so a caller need not know which of the two numbers a Win32
    // function uses for an existing name.
    case 80:
      return kAlreadyExists;  // ERROR_FILE_EXISTS
    case 87:
      return kInvalidArgument;  // ERROR_INVALID_PARAMETER
    // 111, 122 and 234 all become kBufferTooSmall, so a caller that retries with a larger buffer
    // has one code to test.
    case 111:
      return kBufferTooSmall;  // ERROR_BUFFER_OVERFLOW
    case 112:
      return kOutOfSpace;  // ERROR_DISK_FULL
    case 122:
      return kBufferTooSmall;  // ERROR_INSUFFICIENT_BUFFER
    case 123:
      return kInvalidPathName;  // ERROR_INVALID_NAME
    case 126:
      return kModuleNotFound;  // ERROR_MOD_NOT_FOUND
    case 127:
      return kSymbolNotFound;  // ERROR_PROC_NOT_FOUND
    case 160:
      return kInvalidArgument;  // ERROR_BAD_ARGUMENTS
    case 183:
      return kAlreadyExists;  // ERROR_ALREADY_EXISTS
    case 234:
      return kBufferTooSmall;  // ERROR_MORE_DATA
    // An invalid directory name counts as a missing path, as 3 does.
    case 267:
      return kPathNotFound;  // ERROR_DIRECTORY
    // The general kNotFound, not the kFileNotFound of 2: the thing missing need not be a file.
    case 1168:
      return kNotFound;  // ERROR_NOT_FOUND
    case 1347:
      return kCannotOpenAnonymousToken;  // ERROR_CANT_OPEN_ANONYMOUS
    case 1413:
      return kInvalidIndex;  // ERROR_INVALID_INDEX
    case 1450:
      return kInsufficientResources;  // ERROR_NO_SYSTEM_RESOURCES
    case 1460:
      return kOperationTimeout;  // ERROR_TIMEOUT
    case 14001:
      return kSxsIsIncorrect;  // ERROR_SXS_CANT_GEN_ACTCTX
    // A number without a case, such as 4, ends here; the number itself is lost, so a caller that
    // needs it must keep it.
    default:
      return kUnspecifiedPlatformError;
  }
}

}  // namespace zel
