// A subscriber's walk over the message's Corvid object as an ICorvidItem: its children
// through an enumerator, and the IO objects the item and its children open.
#pragma once

#include <string>
#include <vector>

#include "hdcorvid/plugin.h"
#include "sim/host.h"

namespace scenarios {

// Obtains the message's Corvid object as an ICorvidItem, lists its children and opens the
// IO object that comes with the message; releases everything it obtained. children is what
// Corvid holds for the item's node; a view without a message object answers 0x80000042.
void BrowseMessageItem(const std::string& who, sim::Host& host, hdcorvid::IPropertyContainer* view,
                       bool hasObject, const std::vector<sim::ItemChild>& children);

}  // namespace scenarios
