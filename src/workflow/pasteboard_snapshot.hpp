#pragma once

#include "platform/clipboard/clipboard.hpp"

#include <chrono>
#include <optional>
#include <vector>

namespace tarnovel {

// Independent copies of the clipboard's contents, to put back after we have used it.
namespace PasteboardSnapshot {

// Every item with each of its types and that type's data, in order; an empty list stands
// for an empty clipboard. It refers to nothing on the clipboard, so it stays valid after the
// clipboard is cleared or taken over. A type whose data the owner cannot deliver is left out.
using Snapshot = std::vector<platform::ClipboardItem>;

Snapshot snapshot(const platform::Clipboard& clipboard);

// How long a whole snapshot may take: an owner that encodes each type when asked (a GTK
// program holding an image offers it in 14) needs seconds for a large photo.
inline constexpr std::chrono::milliseconds wholeBound{20000};

// The snapshot only when it is whole: every type the owner lists has been answered (with its
// data, or refused) within `bound`; none when the owner did not answer a read in time, since
// putting back part of the clipboard would lose the rest.
std::optional<Snapshot> whole(const platform::Clipboard& clipboard, std::chrono::milliseconds bound = wholeBound);

// Puts the snapshot's items on the clipboard in place of everything it holds; an empty
// snapshot leaves it cleared.
void restore(const Snapshot& snapshot, platform::Clipboard& clipboard);

}  // namespace PasteboardSnapshot
}  // namespace tarnovel
