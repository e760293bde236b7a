#include "workflow/pasteboard_snapshot.hpp"

namespace tarnovel::PasteboardSnapshot {

Snapshot snapshot(const platform::Clipboard& clipboard) {
    Snapshot items;
    const std::size_t count = clipboard.itemCount();
    for (std::size_t index = 0; index < count; ++index) {
        platform::ClipboardItem copy;
        for (const std::string& type : clipboard.types(index)) {
            if (auto data = clipboard.data(index, type)) copy.representations.emplace_back(type, std::move(*data));
        }
        items.push_back(std::move(copy));
    }
    return items;
}

void restore(const Snapshot& snapshot, platform::Clipboard& clipboard) {
    clipboard.clear();
    if (!snapshot.empty()) clipboard.writeItems(snapshot);
}

}  // namespace tarnovel::PasteboardSnapshot
