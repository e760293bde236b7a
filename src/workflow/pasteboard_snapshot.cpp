/*
 * Copies the clipboard item by item and type by type into owned data, and writes such copies back.
 * whole is the careful variant: it gives up and returns nothing as soon as any read goes
 * unanswered or the time bound passes, so only complete copies are ever restored.
 */
#include "workflow/pasteboard_snapshot.hpp"

namespace tarnovel::PasteboardSnapshot {

Snapshot snapshot(const platform::Clipboard& clipboard) {
    Snapshot items;
    const std::size_t count = clipboard.itemCount();
    for (std::size_t index = 0; index < count; ++index) {
        platform::ClipboardItem copy;
        for (const std::string& type : clipboard.types(index)) {
            // A type with no data is skipped but its item is still kept, so item indices stay as
            // they are on the clipboard.
            if (auto data = clipboard.data(index, type)) copy.representations.emplace_back(type, std::move(*data));
        }
        items.push_back(std::move(copy));
    }
    return items;
}

std::optional<Snapshot> whole(const platform::Clipboard& clipboard, std::chrono::milliseconds bound) {
    const auto until = std::chrono::steady_clock::now() + bound;
    Snapshot items;
    const std::size_t count = clipboard.itemCount();
    // The item count is itself a read, so an unanswered count ends the snapshot too.
    if (!clipboard.lastReadAnswered()) return std::nullopt;
    for (std::size_t index = 0; index < count; ++index) {
        platform::ClipboardItem copy;
        const std::vector<std::string> types = clipboard.types(index);
        if (!clipboard.lastReadAnswered()) return std::nullopt;
        for (const std::string& type : types) {
            // The deadline counts from the call, so with the default 20 s bound all reads share
            // one budget; it is checked before each data read, where owners may take long.
            if (std::chrono::steady_clock::now() >= until) return std::nullopt;
            auto data = clipboard.data(index, type);
            if (!clipboard.lastReadAnswered()) return std::nullopt;
            if (data) copy.representations.emplace_back(type, std::move(*data));
        }
        items.push_back(std::move(copy));
    }
    return items;
}

void restore(const Snapshot& snapshot, platform::Clipboard& clipboard) {
    // Writing replaces everything at once. Clearing first would leave the clipboard without
    // an owner for a moment, which a clipboard manager answers by putting its own copy there,
    // perhaps after our write.
    if (snapshot.empty())
        clipboard.clear();
    else
        clipboard.writeItems(snapshot);
}

}  // namespace tarnovel::PasteboardSnapshot
