#include "platform/clipboard/qt_clipboard.hpp"

#include "platform/log/system_log.hpp"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;
// A clipboard manager that has asked for nothing for this long has what it wanted.
constexpr std::chrono::milliseconds handOverQuiet{300};

constexpr std::array<std::string_view, 5> negotiationTypes{
    "TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS",
    // Qt lists this beside any image type another client offers; it is no type of the item.
    "application/x-qt-image",
};

QClipboard* system() { return QGuiApplication::clipboard(); }

// Whether the clipboard's data comes from another X client.
bool readOverX() { return QGuiApplication::platformName() == QLatin1String("xcb") && !system()->ownsClipboard(); }

}  // namespace

// Records which windows asked for data (not for the list of types) of the CLIPBOARD
// selection while we own it, which is after a write. Qt answers the requests itself; this
// filter only looks at them before Qt does.
class QtClipboard::RequestWatcher final : public QAbstractNativeEventFilter {
public:
    RequestWatcher() {
        auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        if (x11 == nullptr || x11->connection() == nullptr) return;  // not X11: nothing to watch
        connection_ = x11->connection();
        clipboard_ = intern(connection_, "CLIPBOARD");
        clipboardManager_ = intern(connection_, "CLIPBOARD_MANAGER");
        saveTargets_ = intern(connection_, "SAVE_TARGETS");
        handOverProperty_ = intern(connection_, "TARNOVEL_SAVE_TARGETS");
        for (std::string_view name : {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"})
            meta_.push_back(intern(connection_, name));
        // Every client's resource ids share the bits outside this mask: the client's base.
        clientMask_ = ~xcb_get_setup(connection_)->resource_id_mask;
        const xcb_query_extension_reply_t* res = xcb_get_extension_data(connection_, &xcb_res_id);
        hasResource_ = res != nullptr && res->present;
        active_ = clipboard_ != XCB_ATOM_NONE;
        if (active_) qGuiApp->installNativeEventFilter(this);
    }
    ~RequestWatcher() override {
        if (active_ && qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) == XCB_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            if (handOverWindow_ != 0 && notify->requestor == handOverWindow_ && notify->selection == clipboardManager_)
                handOverAnswer_ = notify->property != XCB_ATOM_NONE ? HandOverAnswer::kept : HandOverAnswer::refused;
            return false;
        }
        if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) return false;
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection != clipboard_) return false;
        if (handOverWindow_ != 0) {
            ++handOverRequests_;
            lastHandOverRequest_.start();
        }
        if (std::find(meta_.begin(), meta_.end(), request->target) != meta_.end()) return false;
        requestors_.push_back({request->requestor, std::chrono::steady_clock::now()});
        return false;  // Qt still answers it
    }

    bool active() const { return active_; }
    // When the last data request since the last call of `restart` came: from a window of the
    // client that owns `window`, or of the same process, or from anyone without a window.
    std::optional<std::chrono::steady_clock::time_point> lastRequestSinceRestart(std::optional<std::uint32_t> window) {
        std::optional<std::chrono::steady_clock::time_point> last;
        for (const auto& [requestor, when] : requestors_) {
            if (window && !sameClient(requestor, *window)) continue;
            last = std::max(last.value_or(when), when);
        }
        return last;
    }
    void restart() {
        requestors_.clear();
        pids_.clear();
    }

    // See QtClipboard::handOverToManager; the caller knows that we own the clipboard. False
    // when no manager runs.
    bool handOver(std::chrono::milliseconds bound) {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> manager(
            xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, clipboardManager_), nullptr),
            &std::free);
        if (!manager || manager->owner == XCB_NONE) return false;

        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        handOverWindow_ = xcb_generate_id(connection_);
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, handOverWindow_, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, 0, nullptr);
        handOverAnswer_ = HandOverAnswer::none;
        handOverRequests_ = 0;
        // No list of targets in the property: the manager keeps all of them.
        xcb_convert_selection(connection_, handOverWindow_, clipboardManager_, saveTargets_, handOverProperty_,
                              XCB_CURRENT_TIME);
        xcb_flush(connection_);

        // Qt answers the manager's requests from the event loop. Not every manager reports
        // back, or asks at all (some copy the clipboard whenever it changes instead): a pause
        // in the requests tells that it has what it wanted.
        QElapsedTimer clock, quiet;
        clock.start();
        quiet.start();
        int requestsSeen = 0;
        while (handOverAnswer_ == HandOverAnswer::none && clock.elapsed() < bound.count()) {
            if (handOverRequests_ != requestsSeen) {
                requestsSeen = handOverRequests_;
                quiet.restart();
            }
            if (quiet.elapsed() >= handOverQuiet.count()) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (handOverAnswer_ == HandOverAnswer::none && clock.elapsed() >= bound.count())
            SystemLog::write("[Tarnovel] the clipboard manager was still fetching the clipboard after %lld ms",
                             static_cast<long long>(bound.count()));
        // Managers that watch the asking window take over when it goes.
        xcb_destroy_window(connection_, handOverWindow_);
        xcb_flush(connection_);
        handOverWindow_ = 0;
        return true;
    }

private:
    static xcb_atom_t intern(xcb_connection_t* connection, std::string_view name) {
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }

    bool sameClient(std::uint32_t a, std::uint32_t b) {
        if ((a & clientMask_) == (b & clientMask_)) return true;
        // An application may talk to the server over more than one connection.
        const auto pidA = pidOf(a);
        return pidA && pidA == pidOf(b);
    }

    // The process of the client that owns `window`, where the server knows it (X-Resource).
    std::optional<std::uint32_t> pidOf(std::uint32_t window) {
        if (!hasResource_) return std::nullopt;
        const std::uint32_t client = window & clientMask_;
        if (const auto known = pids_.find(client); known != pids_.end()) return known->second;
        xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        std::unique_ptr<xcb_res_query_client_ids_reply_t, decltype(&std::free)> reply(
            xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr),
            &std::free);
        std::optional<std::uint32_t> pid;
        if (reply) {
            for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
                if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
                    xcb_res_client_id_value_value_length(it.data) >= 1)
                    pid = *xcb_res_client_id_value_value(it.data);
            }
        }
        pids_.emplace(client, pid);
        return pid;
    }

    enum class HandOverAnswer { none, kept, refused };

    bool active_ = false;
    bool hasResource_ = false;
    xcb_atom_t clipboardManager_ = XCB_ATOM_NONE;
    xcb_atom_t saveTargets_ = XCB_ATOM_NONE;
    xcb_atom_t handOverProperty_ = XCB_ATOM_NONE;
    xcb_window_t handOverWindow_ = 0;
    HandOverAnswer handOverAnswer_ = HandOverAnswer::none;
    int handOverRequests_ = 0;
    QElapsedTimer lastHandOverRequest_;
    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t clipboard_ = XCB_ATOM_NONE;
    std::uint32_t clientMask_ = 0;
    std::vector<xcb_atom_t> meta_;
    std::vector<std::pair<std::uint32_t, std::chrono::steady_clock::time_point>> requestors_;
    std::map<std::uint32_t, std::optional<std::uint32_t>> pids_;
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
    // From another owner Qt gives an empty array both for data the owner refused or did not
    // deliver in time and for empty data; putting such a type back as empty data would make
    // a target that prefers it paste nothing, so it counts as not delivered. Data that is not
    // read over X (our own, or without X) is exact.
    if (bytes.isEmpty() && readOverX()) return std::nullopt;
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

void QtClipboard::setTransientText(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    for (const auto& [type, value] : historyMarks) mime->setData(QString::fromLatin1(type), QByteArray(value));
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

void QtClipboard::writeTransientItems(const std::vector<ClipboardItem>& items) {
    auto* mime = new QMimeData;
    if (!items.empty())
        for (const auto& [type, bytes] : items.front().representations) mime->setData(QString::fromStdString(type), bytes);
    mime->setData(QString::fromLatin1(historyHintType), QByteArray(historyHintValue));
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

QtClipboard::RequestWatcher& QtClipboard::watcher() const {
    // Made on first use, when the application (and its X connection) certainly exists.
    if (!watcher_) watcher_ = std::make_unique<RequestWatcher>();
    return *watcher_;
}

void QtClipboard::setPendingRestore(std::optional<std::vector<ClipboardItem>> items) {
    pendingRestore_ = std::move(items);
}

void QtClipboard::wrote() {
    watcher().restart();
    if (!quitHook_ && QCoreApplication::instance() != nullptr) {
        quitHook_ = std::make_unique<QObject>();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, quitHook_.get(),
                         [this] { quitting(); });
    }
}

void QtClipboard::quitting() {
    if (auto pending = std::exchange(pendingRestore_, std::nullopt)) {
        if (pending->empty())
            clear();
        else
            writeItems(*pending);
    }
    if (system()->ownsClipboard()) handOverToManager();
}

bool QtClipboard::handOverToManager(std::chrono::milliseconds bound) {
    if (!watcher().active() || !system()->ownsClipboard()) return false;
    if (!watcher().handOver(bound)) return false;
    // The manager has the contents: let go of the clipboard so that it serves them, and Qt,
    // no longer the owner, does not hand over a second time while it shuts down (waiting up
    // to 5 seconds for managers that never report back).
    system()->clear(QClipboard::Clipboard);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

bool QtClipboard::fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    if (!watcher().active()) return true;
    const auto last = watcher().lastRequestSinceRestart(byClientOf);
    return last && std::chrono::steady_clock::now() - *last >= fetchQuiet;
}

bool QtClipboard::fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    if (!watcher().active()) return false;
    const auto last = watcher().lastRequestSinceRestart(byClientOf);
    return last && std::chrono::steady_clock::now() - *last < fetchQuiet;
}

}  // namespace tarnovel::platform
