#include "platform/clipboard/qt_clipboard.hpp"

#include "platform/log/system_log.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace tarnovel::platform {
namespace {

constexpr std::array<std::string_view, 5> negotiationTypes{
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
    // Qt lists this beside any image type another client offers; it is no type of the item.
    "application/x-qt-image",
};

QClipboard* system() { return QGuiApplication::clipboard(); }

}  // namespace

// Counts the requests for data (not for the list of types) that other X clients send to
// the owner of the CLIPBOARD selection, which is us after a write. Qt answers them itself;
// this filter only looks at them before Qt does.
class QtClipboard::RequestWatcher final : public QAbstractNativeEventFilter {
public:
    RequestWatcher() {
        auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 == nullptr || x11->connection() == nullptr) return;  // not X11: nothing to watch
        xcb_connection_t* connection = x11->connection();
        clipboard_ = intern(connection, "CLIPBOARD");
        for (std::string_view name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
            meta_.push_back(intern(connection, name));
        active_ = clipboard_ != XCB_ATOM_NONE;
        if (active_) qGuiApp->installNativeEventFilter(this);
    }
    ~RequestWatcher() override {
        if (active_ && qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection != clipboard_) return false;
        if (std::find(meta_.begin(), meta_.end(), request->target) != meta_.end()) return false;
        ++requests_;
        return false;  // Qt still answers it
    }

    bool active() const { return active_; }
    // Whether a data request came since the last call of `restart`.
    bool requestedSinceRestart() const { return requests_ > requestsAtRestart_; }
    void restart() { requestsAtRestart_ = requests_; }

private:
    static xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    bool active_ = false;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    std::vector<xcb_atom_t> meta_;
    std::uint64_t requests_ = 0;
    std::uint64_t requestsAtRestart_ = 0;
};

QtClipboard& QtClipboard::general() {
    static QtClipboard clipboard;
    return clipboard;
}

QtClipboard::QtClipboard() = default;

QtClipboard::~QtClipboard() = default;

bool QtClipboard::isNegotiationType(const std::string& type) {
    return std::find(negotiationTypes.begin(), negotiationTypes.end(), type) != negotiationTypes.end();
}

std::size_t QtClipboard::itemCount() const { return types(0).empty() ? 0 : 1; }

std::vector<std::string> QtClipboard::types(std::size_t index) const {
    std::vector<std::string> result;
    const QMimeData* mime = system()->mimeData(QClipboard::Clipboard);
    if (index != 0 || mime == nullptr) return result;
    for (const QString& format : mime->formats()) {
        std::string type = format.toStdString();
        if (!isNegotiationType(type)) result.push_back(std::move(type));
    }
    return result;
}

std::optional<QByteArray> QtClipboard::data(std::size_t index, const std::string& type) const {
    const QMimeData* mime = system()->mimeData(QClipboard::Clipboard);
    const QString format = QString::fromStdString(type);
    if (index != 0 || mime == nullptr || !mime->hasFormat(format)) return std::nullopt;
    QByteArray bytes = mime->data(format);
    // Qt gives an empty array both for empty data and for data the owner did not deliver;
    // an offered type with no bytes is kept, as empty data.
    return bytes;
}

std::optional<QString> QtClipboard::text() const {
    const QMimeData* mime = system()->mimeData(QClipboard::Clipboard);
    if (mime == nullptr || !mime->hasText()) return std::nullopt;
    return mime->text();
}

void QtClipboard::clear() {
    system()->clear(QClipboard::Clipboard);
    wrote();
}

void QtClipboard::setText(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

void QtClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    if (items.empty()) return;
    if (items.size() > 1)
        SystemLog::write("[Tarnovel] the clipboard holds one item; %d more were left out", static_cast<int>(items.size() - 1));
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : items.front().representations) mime->setData(QString::fromStdString(type), bytes);
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

QtClipboard::RequestWatcher& QtClipboard::watcher() const {
    // Made on first use, when the application (and its X connection) certainly exists.
    if (!watcher_) watcher_ = std::make_unique<RequestWatcher>();
    return *watcher_;
}

void QtClipboard::wrote() { watcher().restart(); }

bool QtClipboard::fetchedSinceWrite() const {
    return !watcher().active() || watcher().requestedSinceRestart();
}

}  // namespace tarnovel::platform
