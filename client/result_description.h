// The result codes as a client prints them, with the framework's English texts.
#pragma once

#include <string>

#include "zel/abi.h"

namespace client {

// "Not found" for 0x8000004c; "Unknown result code" (or "Unknown platform result code" in
// the platform facility) for a code without a text of its own.
const char* ResultText(zel::ResultCode code);
// "0x8000004c".
std::string Hex(zel::ResultCode code);
// "0x8000004c (Not found)".
std::string Described(zel::ResultCode code);

}  // namespace client
