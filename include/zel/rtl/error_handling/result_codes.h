/// @file
/// The result codes every operation of the SDK names, each with its text as the module
/// writes it in trace lines. Self-contained. The comments of the operations name the codes
/// they can give by these names, with the value beside them: kLocked (0x8000004F).
#pragma once

#include "zel/abi.h"

namespace zel {
/// The result codes, by name.
namespace result {

/// "No error"
constexpr ResultCode kNoError = 0x00000000;
/// "False"
constexpr ResultCode kFalse = 0x00000001;
/// "Interface not supported"
constexpr ResultCode kInterfaceNotSupported = static_cast<ResultCode>(0x80000001u);
/// "Unexpected"
constexpr ResultCode kUnexpected = static_cast<ResultCode>(0x80000040u);
/// "Out of memory"
constexpr ResultCode kOutOfMemory = static_cast<ResultCode>(0x80000041u);
/// "Not supported"
constexpr ResultCode kNotSupported = static_cast<ResultCode>(0x80000042u);
/// "Not implemented"
constexpr ResultCode kNotImplemented = static_cast<ResultCode>(0x80000043u);
/// "Buffer too small"
constexpr ResultCode kBufferTooSmall = static_cast<ResultCode>(0x80000044u);
/// "Access denied"
constexpr ResultCode kAccessDenied = static_cast<ResultCode>(0x80000045u);
/// "Invalid argument"
constexpr ResultCode kInvalidArgument = static_cast<ResultCode>(0x80000046u);
/// "Not matched"
constexpr ResultCode kNotMatched = static_cast<ResultCode>(0x8000004Au);
/// "Unspecified error"
constexpr ResultCode kUnspecifiedError = static_cast<ResultCode>(0x8000004Bu);
/// "Not found"
constexpr ResultCode kNotFound = static_cast<ResultCode>(0x8000004Cu);
/// "Found"
constexpr ResultCode kFound = static_cast<ResultCode>(0x8000004Du);
/// "Locked"
constexpr ResultCode kLocked = static_cast<ResultCode>(0x8000004Fu);
/// "Not locked"
constexpr ResultCode kNotLocked = static_cast<ResultCode>(0x80000050u);
/// "Operation cancelled"
constexpr ResultCode kOperationCancelled = static_cast<ResultCode>(0x80000051u);
/// "Method not found"
constexpr ResultCode kMethodNotFound = static_cast<ResultCode>(0x80000057u);
/// "Stack is empty"
constexpr ResultCode kStackIsEmpty = static_cast<ResultCode>(0x80000058u);
/// "Media error"
constexpr ResultCode kMediaError = static_cast<ResultCode>(0x80000059u);
/// "Invalid signature"
constexpr ResultCode kInvalidSignature = static_cast<ResultCode>(0x8000005Au);
/// "Invalid version"
constexpr ResultCode kInvalidVersion = static_cast<ResultCode>(0x8000005Bu);
/// "Invalid size"
constexpr ResultCode kInvalidSize = static_cast<ResultCode>(0x8000005Cu);
/// "Invalid type"
constexpr ResultCode kInvalidType = static_cast<ResultCode>(0x8000005Du);
/// "Invalid index"
constexpr ResultCode kInvalidIndex = static_cast<ResultCode>(0x8000005Eu);
/// "Out of space"
constexpr ResultCode kOutOfSpace = static_cast<ResultCode>(0x80000062u);
/// "Not ready"
constexpr ResultCode kNotReady = static_cast<ResultCode>(0x80000063u);
/// "Less than"
constexpr ResultCode kLessThan = static_cast<ResultCode>(0x80000064u);
/// "More than"
constexpr ResultCode kMoreThan = static_cast<ResultCode>(0x80000065u);
/// "Prohibited"
constexpr ResultCode kProhibited = static_cast<ResultCode>(0x80000066u);
/// "Already done"
constexpr ResultCode kAlreadyDone = static_cast<ResultCode>(0x80000067u);
/// "Need reboot"
constexpr ResultCode kNeedReboot = static_cast<ResultCode>(0x80000068u);
/// "Bases corrupted"
constexpr ResultCode kBasesCorrupted = static_cast<ResultCode>(0x80000069u);
/// "Invalid state"
constexpr ResultCode kInvalidState = static_cast<ResultCode>(0x8000006Au);
/// "Not initialized"
constexpr ResultCode kNotInitialized = static_cast<ResultCode>(0x8000006Bu);
/// "Insufficient resources"
constexpr ResultCode kInsufficientResources = static_cast<ResultCode>(0x8000006Cu);
/// "Invalid result"
constexpr ResultCode kInvalidResult = static_cast<ResultCode>(0x80000071u);
/// "Unknown exception"
constexpr ResultCode kUnknownException = static_cast<ResultCode>(0x80000072u);
/// a violated precondition; no text of its own ("Unknown result code")
constexpr ResultCode kRequireViolation = static_cast<ResultCode>(0x80000073u);
/// a violated invariant; no text of its own ("Unknown result code")
constexpr ResultCode kInvariantViolation = static_cast<ResultCode>(0x80000074u);
/// a violated postcondition; no text of its own ("Unknown result code")
constexpr ResultCode kEnsureViolation = static_cast<ResultCode>(0x80000075u);
/// "Meta information not found"
constexpr ResultCode kMetaInformationNotFound = static_cast<ResultCode>(0x80000076u);
/// an abstract operation reached: a programming error that ends the process; no
constexpr ResultCode kAbstractOperation = static_cast<ResultCode>(0x800000C2u);
/// "Property not found"
constexpr ResultCode kPropertyNotFound = static_cast<ResultCode>(0x80000180u);
/// "Operation timeout"
constexpr ResultCode kOperationTimeout = static_cast<ResultCode>(0x80000221u);

/// "Unspecified platform error"
constexpr ResultCode kUnspecifiedPlatformError = static_cast<ResultCode>(0x80010100u);
/// "Invalid handle"
constexpr ResultCode kInvalidHandle = static_cast<ResultCode>(0x80010101u);
/// "File not found"
constexpr ResultCode kFileNotFound = static_cast<ResultCode>(0x80010102u);
/// "Path not found"
constexpr ResultCode kPathNotFound = static_cast<ResultCode>(0x80010103u);
/// "Sharing violation"
constexpr ResultCode kSharingViolation = static_cast<ResultCode>(0x80010104u);
/// "Already exists"
constexpr ResultCode kAlreadyExists = static_cast<ResultCode>(0x80010105u);
/// "Wait abandoned"
constexpr ResultCode kWaitAbandoned = static_cast<ResultCode>(0x80010106u);
/// "Symbol not found"
constexpr ResultCode kSymbolNotFound = static_cast<ResultCode>(0x80010107u);
/// "Sxs is incorrect"
constexpr ResultCode kSxsIsIncorrect = static_cast<ResultCode>(0x80010108u);
/// "Invalid path name"
constexpr ResultCode kInvalidPathName = static_cast<ResultCode>(0x80010109u);
/// "Cannot open an anonymous level security token"
constexpr ResultCode kCannotOpenAnonymousToken = static_cast<ResultCode>(0x80010110u);
/// "Password is invalid"
constexpr ResultCode kPasswordIsInvalid = static_cast<ResultCode>(0x80010111u);
/// "Module not found"
constexpr ResultCode kModuleNotFound = static_cast<ResultCode>(0x80010112u);

}  // namespace result
}  // namespace zel
