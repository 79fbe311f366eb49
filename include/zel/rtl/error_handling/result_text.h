// English texts of the result codes, and the mapping of operating-system errors to codes.
#pragma once

#include <stdint.h>

#include "zel/abi.h"
#include "zel/rtl/string/basic_string.h"

namespace zel {

// The code's text, built on the process heap (null allocator). Codes without a text of
// their own give "Unknown result code", or "Unknown platform result code" in the platform
// facility. Throws only what building the string throws.
wstring_t GetResultCodeText(ResultCode code);

// The static text of a platform-facility code (facility 1). A code of any other facility
// fails a runtime check and gets "Unknown platform result code".
const char16* GetPlatformResultCodeText(ResultCode code) noexcept;

// The code for a last-error value of the platform; unknown numbers give 0x80010100.
ResultCode ResultFromWin32Error(uint32_t error) noexcept;

}  // namespace zel
