#include "platform/clipboard/bounded_clipboard.hpp"

#include "platform/clipboard/qt_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <array>
#include <string_view>

namespace tarnovel::platform {
namespace {

// The X names of plain text, which Qt (and so the rest of the clipboard code) calls
// "text/plain"; its data is asked for as UTF-8.
constexpr std::array<std::string_view, 3> plainTextTargets{"UTF8_STRING", "STRING", "TEXT"};

bool isPlainTextTarget(const std::string& name) {
    return std::find(plainTextTargets.begin(), plainTextTargets.end(), name) != plainTextTargets.end();
}

// Qt claims the clipboard with the server time of the last event it handled. When that is
// older than the current owner's claim (our own key events go through another connection),
// the server ignores the claim and the write is lost. A property change on the root window,
// which Qt watches, brings it an event with the current time.
void refreshQtServerTime() {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return;
    xcb_connection_t* connection = x11->connection();
    static const xcb_atom_t marker = [connection] {
        const char name[] = "_TARNOVEL_TIME";
        const auto cookie = xcb_intern_atom(connection, 0, sizeof name - 1, name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }();
    if (marker == XCB_ATOM_NONE) return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, root, marker, XCB_ATOM_INTEGER, 32, 0, nullptr);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // a round trip
    // Only Qt's own X events are wanted here: no input, and no socket notifiers (the
    // shortcut's connection must not start another correction in the middle of this one).
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

}  // namespace

BoundedClipboard& BoundedClipboard::general() {
    static BoundedClipboard clipboard(QtClipboard::general(), X11SelectionSource::shared());
    return clipboard;
}

BoundedClipboard::BoundedClipboard(Clipboard& local, SelectionSource* source, std::chrono::milliseconds timeout)
    : local_(local), source_(source), timeout_(timeout) {}

bool BoundedClipboard::foreign() const {
    if (source_ == nullptr) return false;
    const unsigned long owner = source_->owner(Selection::clipboard);
    return owner != 0 && !source_->isOurs(owner);
}

SelectionSource::Clock::time_point BoundedClipboard::deadline() const { return SelectionSource::Clock::now() + timeout_; }
SelectionSource::Clock::time_point BoundedClipboard::listDeadline() const {
    return SelectionSource::Clock::now() + std::min(timeout_, listTimeout);
}

std::size_t BoundedClipboard::itemCount() const { return types(0).empty() ? 0 : 1; }

std::vector<std::string> BoundedClipboard::types(std::size_t index) const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) return local_.types(index);
    std::vector<std::string> result;
    if (index != 0) return result;
    // The same names as Qt gives for the clipboard of another client.
    for (std::string& name : source_->types(Selection::clipboard, listDeadline()).value_or(std::vector<std::string>{})) {
        if (QtClipboard::isNegotiationType(name) || name == "PIXMAP" || name == "COMPOUND_TEXT") continue;
        if (isPlainTextTarget(name)) name = "text/plain";
        if (std::find(result.begin(), result.end(), name) == result.end()) result.push_back(std::move(name));
    }
    return result;
}

std::optional<QByteArray> BoundedClipboard::data(std::size_t index, const std::string& type) const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) return local_.data(index, type);
    if (index != 0) return std::nullopt;
    if (type == "text/plain") {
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
    // Qt's reader thread hands it the event with the new time a moment later: a write that
    // the server ignored is tried again after it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        refreshQtServerTime();
        write();
        if (source_ == nullptr) return;
        const unsigned long owner = source_->owner(Selection::clipboard);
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

}  // namespace tarnovel::platform
