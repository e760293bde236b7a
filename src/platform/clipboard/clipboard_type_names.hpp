#pragma once

#include <string>
#include <vector>

// How the types of a clipboard item (named as Qt names them: "text/plain" for plain text)
// and the X targets of the clipboard's owner map onto each other.
namespace tarnovel::platform {

// Whether `type` is one of the names X clients negotiate a transfer with (TARGETS, MULTIPLE,
// TIMESTAMP, SAVE_TARGETS) or Qt's own alias for images: no type of an item.
bool isNegotiationType(const std::string& type);

// The types of the item that an owner offering `targets` holds: the X names of plain text
// become "text/plain" (once), and the negotiation names and old X forms are left out.
std::vector<std::string> itemTypesOf(std::vector<std::string> targets);

// The X targets under which a type of ours is offered: plain text under each name Qt offers
// it by, anything else under its own name.
std::vector<std::string> targetsOf(const std::string& type);

}  // namespace tarnovel::platform
