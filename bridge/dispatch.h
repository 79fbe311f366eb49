// The receive procedure Corvid calls for each message of a registered class, and the
// delivery of one message to its subscribers.
#pragma once

#include "corvid/corvid.h"
#include "hdcorvid/plugin.h"

namespace hdcorvid {

class HdCorvidPlugin;

// Corvid threads, several at once. Never throws: a failed wait or a subscriber's exception
// gives its mapped result. 0x80000040 when the receiver holds no plug-in. messageData is
// read only when dataSize is 0xFFFFFFFF.
int32_t ZEL_CALL ReceiveProcedure(corvid::CorvidObject* receiver, uint32_t messageClass,
                                  uint32_t messageId, uint32_t unused4,
                                  corvid::CorvidObject* messageObject, uint32_t unused6,
                                  const void* messageData, uint32_t dataSize) noexcept;

// Hands one message to the subscribers of its key in subscription order, holding the
// plug-in's lock shared; the processing result they set (0 by default). Allocates nothing.
// A delivery nested inside another of the same plug-in on this thread joins its hold; the
// plug-in's last Release inside a delivery tears it down as the outermost one ends.
// Throws what a subscriber or a failed wait throws, with the lock left. On 32-bit Windows a
// structured exception raised by a subscriber leaves the lock on its unwind pass and goes on
// to the caller's handlers.
int32_t Dispatch(HdCorvidPlugin& plugin, const MessageKey& key, corvid::CorvidObject* messageObject,
                 const void* messageData);

}  // namespace hdcorvid
