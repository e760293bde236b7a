/*
 * Wraps a local clipboard so that reads of another client's clipboard go through a SelectionSource
 * with deadlines, while writes and the fetch watch pass straight to the local clipboard. Each read
 * first calls foreign() and records in lastReadForeign_ which side served it, so lastReadAnswered
 * asks that same side. Writes that change ownership run through claim, which checks the owner
 * after each try. general() builds one shared instance on its first call.
 */
#include "platform/clipboard/bounded_clipboard.hpp"

#include "platform/clipboard/clipboard_type_names.hpp"
#include "platform/clipboard/qt_clipboard.hpp"
#include "platform/clipboard/x11_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tarnovel::platform {
namespace {

// X11's own clipboard where there is an X server; Qt's elsewhere.
Clipboard& desktopClipboard() {
    // A null result from X11Clipboard::general() means Qt's clipboard is used.
    if (X11Clipboard* x11 = X11Clipboard::general()) return *x11;
    return QtClipboard::general();
}

}  // namespace

BoundedClipboard& BoundedClipboard::general() {
    static BoundedClipboard clipboard(desktopClipboard(), X11SelectionSource::shared());
    return clipboard;
}

BoundedClipboard::BoundedClipboard(Clipboard& local, SelectionSource* source, std::chrono::milliseconds timeout)
    : local_(local), source_(source), timeout_(timeout) {}

// Without a source every read is local. An owner of 0 (nobody) also counts as not foreign.
bool BoundedClipboard::foreign() const {
    if (source_ == nullptr) return false;
    const unsigned long owner = source_->owner(Selection::clipboard);
    return owner != 0 && !source_->isOurs(owner);
}

SelectionSource::Clock::time_point BoundedClipboard::deadline() const { return SelectionSource::Clock::now() + timeout_; }
SelectionSource::Clock::time_point BoundedClipboard::listDeadline() const {
    // Listing waits for the smaller of the two bounds: the default 5000 ms against 1000 ms gives 1
    // s, and a 300 ms timeout stays 300 ms.
    return SelectionSource::Clock::now() + std::min(timeout_, listTimeout);
}

// Only item 0 exists, and an item with no listed types counts as none. This call also sets
// lastReadForeign_ through types.
std::size_t BoundedClipboard::itemCount() const { return types(0).empty() ? 0 : 1; }

std::vector<std::string> BoundedClipboard::types(std::size_t index) const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) return local_.types(index);
    if (index != 0) return {};
    // A list that failed or came late becomes empty; itemTypesOf turns the X target names into
    // item types.
    return itemTypesOf(source_->types(Selection::clipboard, listDeadline()).value_or(std::vector<std::string>{}));
}

std::optional<QByteArray> BoundedClipboard::data(std::size_t index, const std::string& type) const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) return local_.data(index, type);
    if (index != 0) return std::nullopt;
    if (type == "text/plain") {
        // Plain text is asked for as text, so the source picks UTF-8 where it is offered, and the
        // result is converted back to UTF-8 bytes.
        auto text = source_->text(Selection::clipboard, deadline());
        if (!text) return std::nullopt;
        return text->toUtf8();
    }
    return source_->data(Selection::clipboard, type, deadline());
}

std::optional<QString> BoundedClipboard::text() const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) return local_.text();
    return source_->text(Selection::clipboard, deadline());
}

bool BoundedClipboard::lastReadAnswered() const {
    return lastReadForeign_ ? source_->lastReadAnswered() : local_.lastReadAnswered();
}

void BoundedClipboard::claim(const std::function<void()>& write, bool releases) {
    // A write that the server ignored is tried again a moment later.
    for (int attempt = 0; attempt < 3; ++attempt) {
        write();
        // With no source there is no way to check ownership, so a single write is all that
        // happens.
        if (source_ == nullptr) return;
        const unsigned long owner = source_->owner(Selection::clipboard);
        // For a clear, success means no other client owns the clipboard (nobody or us). For the
        // other writes we must be the owner, so an ownerless clipboard counts as a failure. After
        // the third failed try the call returns silently, having slept 15 ms in all.
        if (releases ? !foreign() : (owner != 0 && source_->isOurs(owner))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void BoundedClipboard::clear() {
    claim([&] { local_.clear(); }, true);
}
void BoundedClipboard::setText(const QString& text) {
    claim([&] { local_.setText(text); }, false);
}
// Terminal text is passed straight to the local clipboard without the ownership check.
void BoundedClipboard::setTextForTerminal(const QString& text) { local_.setTextForTerminal(text); }
void BoundedClipboard::setTransientText(const QString& text) {
    claim([&] { local_.setTransientText(text); }, false);
}
void BoundedClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    // Writing nothing leaves the clipboard as it is.
    if (items.empty()) return local_.writeItems(items);
    claim([&] { local_.writeItems(items); }, false);
}
void BoundedClipboard::writeTransientItems(const std::vector<ClipboardItem>& items) {
    claim([&] { local_.writeTransientItems(items); }, false);
}
void BoundedClipboard::setPendingRestore(std::optional<std::vector<ClipboardItem>> items) {
    local_.setPendingRestore(std::move(items));
}
bool BoundedClipboard::fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    return local_.fetchedSinceWrite(byClientOf);
}
bool BoundedClipboard::fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    return local_.fetchingSinceWrite(byClientOf);
}
bool BoundedClipboard::askedSinceWrite(std::uint32_t byClientOf) const { return local_.askedSinceWrite(byClientOf); }
bool BoundedClipboard::takenSinceWrite(std::uint32_t byClientOf) const { return local_.takenSinceWrite(byClientOf); }
void BoundedClipboard::guardAgainstLateCopy(std::uint32_t byClientOf, std::chrono::milliseconds bound) {
    local_.guardAgainstLateCopy(byClientOf, bound);
}

}  // namespace tarnovel::platform
