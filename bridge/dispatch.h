// The receive procedure Corvid calls for each message of a registered class.
#pragma once

#include "corvid/corvid.h"

namespace hdcorvid {

// Corvid threads, several at once. Never throws. 0x80000040 when the receiver holds no
// plug-in.
int32_t ZEL_CALL ReceiveProcedure(corvid::CorvidObject* receiver, uint32_t messageClass,
                                  uint32_t messageId, uint32_t unused4,
                                  corvid::CorvidObject* messageObject, uint32_t unused6,
                                  const void* messageData, uint32_t dataSize) noexcept;

}  // namespace hdcorvid
