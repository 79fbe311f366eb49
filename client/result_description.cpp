/*
 * Turns a result code into English text by a linear search of one of two constant tables, chosen
 * by the code's facility bits. Described joins the hex digits from Hex with the text from
 * ResultText, which asks IsPlatformFacility for the table and Find for the row. The tables are
 * constant and nothing is cached, so the calls share no changing state and may come in any order.
 */
#include "client/result_description.h"

#include <stdio.h>

#include "zel/rtl/error_handling/result_codes.h"

namespace client {
namespace {

// The text is a string literal in both tables, so the pointer that Find hands out stays valid for
// the whole run and must not be freed.
struct CodeText {
  zel::ResultCode code;
  const char* text;
};

// The framework's texts of the general codes (any facility but the platform's).
constexpr CodeText kGeneralTexts[] = {
    {zel::result::kNoError, "No error"},
    {zel::result::kFalse, "False"},
    {zel::result::kInterfaceNotSupported, "Interface not supported"},
    {zel::result::kUnexpected, "Unexpected"},
    {zel::result::kOutOfMemory, "Out of memory"},
    {zel::result::kNotSupported, "Not supported"},
    {zel::result::kNotImplemented, "Not implemented"},
    {zel::result::kBufferTooSmall, "Buffer too small"},
    {zel::result::kAccessDenied, "Access denied"},
    {zel::result::kInvalidArgument, "Invalid argument"},
    {zel::result::kNotMatched, "Not matched"},
    {zel::result::kUnspecifiedError, "Unspecified error"},
    {zel::result::kNotFound, "Not found"},
    {zel::result::kFound, "Found"},
    {zel::result::kLocked, "Locked"},
    {zel::result::kNotLocked, "Not locked"},
    {zel::result::kOperationCancelled, "Operation cancelled"},
    {zel::result::kMethodNotFound, "Method not found"},
    {zel::result::kStackIsEmpty, "Stack is empty"},
    {zel::result::kMediaError, "Media error"},
    {zel::result::kInvalidSignature, "Invalid signature"},
    {zel::result::kInvalidVersion, "Invalid version"},
    {zel::result::kInvalidSize, "Invalid size"},
    {zel::result::kInvalidType, "Invalid type"},
    {zel::result::kInvalidIndex, "Invalid index"},
    {zel::result::kOutOfSpace, "Out of space"},
    {zel::result::kNotReady, "Not ready"},
    {zel::result::kLessThan, "Less than"},
    {zel::result::kMoreThan, "More than"},
    {zel::result::kProhibited, "Prohibited"},
    {zel::result::kAlreadyDone, "Already done"},
    {zel::result::kNeedReboot, "Need reboot"},
    {zel::result::kBasesCorrupted, "Bases corrupted"},
    {zel::result::kInvalidState, "Invalid state"},
    {zel::result::kNotInitialized, "Not initialized"},
    {zel::result::kInsufficientResources, "Insufficient resources"},
    {zel::result::kInvalidResult, "Invalid result"},
    {zel::result::kUnknownException, "Unknown exception"},
    {zel::result::kMetaInformationNotFound, "Meta information not found"},
    {zel::result::kPropertyNotFound, "Property not found"},
    {zel::result::kOperationTimeout, "Operation timeout"},
};

// The platform facility's (facility 1).
constexpr CodeText kPlatformTexts[] = {
    {zel::result::kUnspecifiedPlatformError, "Unspecified platform error"},
    {zel::result::kInvalidHandle, "Invalid handle"},
    {zel::result::kFileNotFound, "File not found"},
    {zel::result::kPathNotFound, "Path not found"},
    {zel::result::kSharingViolation, "Sharing violation"},
    {zel::result::kAlreadyExists, "Already exists"},
    {zel::result::kWaitAbandoned, "Wait abandoned"},
    {zel::result::kSymbolNotFound, "Symbol not found"},
    {zel::result::kSxsIsIncorrect, "Sxs is incorrect"},
    {zel::result::kInvalidPathName, "Invalid path name"},
    {zel::result::kCannotOpenAnonymousToken, "Cannot open an anonymous level security token"},
    {zel::result::kPasswordIsInvalid, "Password is invalid"},
    {zel::result::kModuleNotFound, "Module not found"},
};

// The sign bit takes no part in the facility.
bool IsPlatformFacility(zel::ResultCode code) {
  // The mask keeps bits 16 to 30: 0x80010006 and 0x00010006 both give 0x00010000 and count as
  // platform codes, while 0x8000004c gives 0 and does not.
  return (static_cast<uint32_t>(code) & 0x7FFF0000u) == 0x00010000u;
}

// The array comes by reference, so count is deduced and a table can grow without a length kept
// beside it.
template <size_t count>
const char* Find(const CodeText (&texts)[count], zel::ResultCode code, const char* unknown) {
  for (const CodeText& entry : texts) {
    // The whole code is compared, sign bit included, although the choice of table ignores that
    // bit.
    if (entry.code == code) return entry.text;
  }
  return unknown;
}

}  // namespace

const char* ResultText(zel::ResultCode code) {
  // Only one table is searched, so a new row must go into the table that matches its facility
  // bits; in the other one it would never be found.
  return IsPlatformFacility(code) ? Find(kPlatformTexts, code, "Unknown platform result code")
                                  : Find(kGeneralTexts, code, "Unknown result code");
}

std::string Hex(zel::ResultCode code) {
  char text[16];
  // Ten characters and the terminator fit in the 16 bytes. The cast makes a negative code print as
  // its 32-bit pattern.
  snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(code));
  return text;
}

std::string Described(zel::ResultCode code) {
  return Hex(code) + " (" + ResultText(code) + ")";
}

}  // namespace client
