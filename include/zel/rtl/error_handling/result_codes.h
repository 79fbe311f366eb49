// Result code values. Self-contained.
#pragma once

#include "zel/abi.h"

namespace zel {
namespace result {

// Gives the numeric results that functions such as GetService and LeaveLock return instead of
// throwing. kNoError and kFalse leave the top bit clear, and every other code sets it. The bits
// from 16 up to the top bit hold the facility: 0 in the first group, 1 in the second, which is the
// one GetPlatformResultCodeText accepts. For example, 0x80010102 splits into the top bit, facility
// 1 and number 0x0102.
constexpr ResultCode kNoError = 0x00000000;
// Nonzero with the top bit clear, so comparing with kNoError and testing the top bit give
// different answers for this code.
constexpr ResultCode kFalse = 0x00000001;
// The literal is unsigned because 0x80000001 is above 0x7FFFFFFF, the largest signed 32-bit value;
// the cast makes the conversion to ResultCode explicit.
constexpr ResultCode kInterfaceNotSupported = static_cast<ResultCode>(0x80000001u);
// GetService puts this in place of a success result that came with a null object, so its typed
// forms take the failure path instead of adopting null.
constexpr ResultCode kUnexpected = static_cast<ResultCode>(0x80000040u);
constexpr ResultCode kOutOfMemory = static_cast<ResultCode>(0x80000041u);
constexpr ResultCode kNotSupported = static_cast<ResultCode>(0x80000042u);
constexpr ResultCode kNotImplemented = static_cast<ResultCode>(0x80000043u);
constexpr ResultCode kBufferTooSmall = static_cast<ResultCode>(0x80000044u);
constexpr ResultCode kAccessDenied = static_cast<ResultCode>(0x80000045u);
constexpr ResultCode kInvalidArgument = static_cast<ResultCode>(0x80000046u);
// The numbers are not consecutive: 0x47 to 0x49 have no name here, and more gaps follow, so each
// value is written out in full.
constexpr ResultCode kNotMatched = static_cast<ResultCode>(0x8000004Au);
constexpr ResultCode kUnspecifiedError = static_cast<ResultCode>(0x8000004Bu);
constexpr ResultCode kNotFound = static_cast<ResultCode>(0x8000004Cu);
// Carries the top bit just as kNotFound does, so a test of that bit groups it with the errors
// despite its name.
constexpr ResultCode kFound = static_cast<ResultCode>(0x8000004Du);
constexpr ResultCode kLocked = static_cast<ResultCode>(0x8000004Fu);
constexpr ResultCode kNotLocked = static_cast<ResultCode>(0x80000050u);
constexpr ResultCode kOperationCancelled = static_cast<ResultCode>(0x80000051u);
constexpr ResultCode kMethodNotFound = static_cast<ResultCode>(0x80000057u);
constexpr ResultCode kStackIsEmpty = static_cast<ResultCode>(0x80000058u);
constexpr ResultCode kMediaError = static_cast<ResultCode>(0x80000059u);
constexpr ResultCode kInvalidSignature = static_cast<ResultCode>(0x8000005Au);
constexpr ResultCode kInvalidVersion = static_cast<ResultCode>(0x8000005Bu);
constexpr ResultCode kInvalidSize = static_cast<ResultCode>(0x8000005Cu);
constexpr ResultCode kInvalidType = static_cast<ResultCode>(0x8000005Du);
constexpr ResultCode kInvalidIndex = static_cast<ResultCode>(0x8000005Eu);
constexpr ResultCode kOutOfSpace = static_cast<ResultCode>(0x80000062u);
constexpr ResultCode kNotReady = static_cast<ResultCode>(0x80000063u);
// This and kMoreThan both have the top bit set, so the sign convention of a comparison function
// does not apply; compare with the constants themselves.
constexpr ResultCode kLessThan = static_cast<ResultCode>(0x80000064u);
constexpr ResultCode kMoreThan = static_cast<ResultCode>(0x80000065u);
constexpr ResultCode kProhibited = static_cast<ResultCode>(0x80000066u);
constexpr ResultCode kAlreadyDone = static_cast<ResultCode>(0x80000067u);
constexpr ResultCode kNeedReboot = static_cast<ResultCode>(0x80000068u);
constexpr ResultCode kBasesCorrupted = static_cast<ResultCode>(0x80000069u);
constexpr ResultCode kInvalidState = static_cast<ResultCode>(0x8000006Au);
constexpr ResultCode kNotInitialized = static_cast<ResultCode>(0x8000006Bu);
constexpr ResultCode kInsufficientResources = static_cast<ResultCode>(0x8000006Cu);
constexpr ResultCode kInvalidResult = static_cast<ResultCode>(0x80000071u);
constexpr ResultCode kUnknownException = static_cast<ResultCode>(0x80000072u);
constexpr ResultCode kRequireViolation = static_cast<ResultCode>(0x80000073u);
constexpr ResultCode kInvariantViolation = static_cast<ResultCode>(0x80000074u);
constexpr ResultCode kEnsureViolation = static_cast<ResultCode>(0x80000075u);
constexpr ResultCode kMetaInformationNotFound = static_cast<ResultCode>(0x80000076u);
constexpr ResultCode kAbstractOperation = static_cast<ResultCode>(0x800000C2u);
constexpr ResultCode kPropertyNotFound = static_cast<ResultCode>(0x80000180u);
constexpr ResultCode kOperationTimeout = static_cast<ResultCode>(0x80000221u);

// The fallback of ResultFromWin32Error for numbers it does not know, distinct from
// kUnspecifiedError in facility 0.
constexpr ResultCode kUnspecifiedPlatformError = static_cast<ResultCode>(0x80010100u);
constexpr ResultCode kInvalidHandle = static_cast<ResultCode>(0x80010101u);
constexpr ResultCode kFileNotFound = static_cast<ResultCode>(0x80010102u);
constexpr ResultCode kPathNotFound = static_cast<ResultCode>(0x80010103u);
constexpr ResultCode kSharingViolation = static_cast<ResultCode>(0x80010104u);
constexpr ResultCode kAlreadyExists = static_cast<ResultCode>(0x80010105u);
constexpr ResultCode kWaitAbandoned = static_cast<ResultCode>(0x80010106u);
constexpr ResultCode kSymbolNotFound = static_cast<ResultCode>(0x80010107u);
constexpr ResultCode kSxsIsIncorrect = static_cast<ResultCode>(0x80010108u);
constexpr ResultCode kInvalidPathName = static_cast<ResultCode>(0x80010109u);
// Follows 0x80010109 as if counted in decimal; 0x8001010A to 0x8001010F have no name here.
constexpr ResultCode kCannotOpenAnonymousToken = static_cast<ResultCode>(0x80010110u);
constexpr ResultCode kPasswordIsInvalid = static_cast<ResultCode>(0x80010111u);
constexpr ResultCode kModuleNotFound = static_cast<ResultCode>(0x80010112u);

}  // namespace result
}  // namespace zel
