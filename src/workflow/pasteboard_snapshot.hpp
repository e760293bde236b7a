#pragma once

#include "platform/clipboard/clipboard.hpp"

#include <vector>

namespace tarnovel {

// Independent copies of the clipboard's contents, to put back after we have used it.
namespace PasteboardSnapshot {

// Every item with each of its types and that type's data, in order; an empty list stands
// for an empty clipboard. It refers to nothing on the clipboard, so it stays valid after the
// clipboard is cleared or taken over. A type whose data the owner cannot deliver is left out.
using Snapshot = std::vector<platform::ClipboardItem>;

Snapshot snapshot(const platform::Clipboard& clipboard);

// Puts the snapshot's items on the clipboard in place of everything it holds; an empty
// snapshot leaves it cleared.
void restore(const Snapshot& snapshot, platform::Clipboard& clipboard);

}  // namespace PasteboardSnapshot
}  // namespace tarnovel
