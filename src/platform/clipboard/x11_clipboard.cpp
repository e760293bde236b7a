/*
 * Implements the clipboard over an X11ClipboardServer. Writes store the item in current_ and claim
 * the selection with the target list that servedFor builds. Reads answer from current_ while we
 * own the clipboard, and otherwise go through the SelectionSource with a deadline. Each read
 * records in lastReadForeign_ whether it went out, so lastReadAnswered can tell an unanswered
 * foreign read from an empty one. Every write ends in wrote(), which drops the cached
 * window-to-process map and, once, hooks the application's quit so quitting() can run a pending
 * restore and hand the contents to a clipboard manager. The fetch and take checks match the
 * server's requests since its last claim to a window, by client bits or by process.
 */
#include "platform/clipboard/x11_clipboard.hpp"

#include "platform/clipboard/clipboard_type_names.hpp"
#include "platform/clipboard/history_marks.hpp"
#include "platform/clipboard/x11_selection_source.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace tarnovel::platform {
namespace {

using Clock = SelectionSource::Clock;

// Copies the bytes into one immutable shared string, so several served targets can share a single
// buffer and the server thread can keep it after the item changes.
std::shared_ptr<const std::string> bytesOf(const QByteArray& bytes) {
    return std::make_shared<const std::string>(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// What the server offers for `item`: each of its types, and plain text under every name; a
// type the item holds itself wins over the same name derived from its plain text.
std::vector<ServedType> servedFor(const ClipboardItem& item) {
    std::vector<ServedType> served;
    auto has = [&](const std::string& target) {
        return std::any_of(served.begin(), served.end(), [&](const ServedType& type) { return type.target == target; });
    };
    // First pass: the item's own types, keeping the first entry of each name. Because this pass
    // runs before the derived names, a type the item holds always wins over the same name derived
    // from another representation.
    for (const auto& [type, bytes] : item.representations)
        if (!has(type)) served.push_back({type, bytesOf(bytes)});
    for (const auto& [type, bytes] : item.representations) {
        // One buffer per representation, shared by every name targetsOf derives from its type; a
        // derived name already present (held or derived earlier) is skipped.
        const auto shared = bytesOf(bytes);
        for (const std::string& target : targetsOf(type))
            if (!has(target)) served.push_back({target, shared});
    }
    return served;
}

}  // namespace

// A function-local static, so it is opened once and its initialization is thread-safe. If open
// fails it stays null for the rest of the process, and every later call returns nullptr without
// trying again.
X11Clipboard* X11Clipboard::general() {
    static std::unique_ptr<X11Clipboard> clipboard = open(X11SelectionSource::shared());
    return clipboard.get();
}

std::unique_ptr<X11Clipboard> X11Clipboard::open(SelectionSource* source) {
    auto server = X11ClipboardServer::open();
    // No display connection, or the server could not start its thread's resources: no clipboard at
    // all, rather than one that cannot serve.
    if (!server) return nullptr;
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(server), source));
}

X11Clipboard::X11Clipboard(std::unique_ptr<X11ClipboardServer> server, SelectionSource* source)
    : server_(std::move(server)), source_(source) {}

X11Clipboard::~X11Clipboard() = default;

bool X11Clipboard::owns() const { return server_->owns(); }

bool X11Clipboard::foreign() const { return !server_->owns(); }

// X holds at most one item, so the count is 1 only when types(0) is non-empty. For a foreign owner
// this asks that owner, bounded by listTimeout.
std::size_t X11Clipboard::itemCount() const { return types(0).empty() ? 0 : 1; }

std::vector<std::string> X11Clipboard::types(std::size_t index) const {
    // Set before the index check, so lastReadAnswered always describes this call, even when it
    // returns nothing.
    lastReadForeign_ = foreign();
    std::vector<std::string> result;
    if (index != 0) return result;
    if (!lastReadForeign_) {
        for (const auto& [type, bytes] : current_.representations) result.push_back(type);
        return result;
    }
    // Without a source, foreign contents read as no types, and lastReadAnswered then reports true.
    if (source_ == nullptr) return result;
    // A list that times out or fails (nullopt) becomes an empty list before itemTypesOf maps the
    // owner's targets to item types.
    return itemTypesOf(
        source_->types(Selection::clipboard, Clock::now() + listTimeout).value_or(std::vector<std::string>{}));
}

std::optional<QByteArray> X11Clipboard::data(std::size_t index, const std::string& type) const {
    lastReadForeign_ = foreign();
    if (index != 0) return std::nullopt;
    if (!lastReadForeign_) {
        for (const auto& [held, bytes] : current_.representations)
            if (held == type) return bytes;
        return std::nullopt;
    }
    if (source_ == nullptr) return std::nullopt;
    // Plain text is read through the source's text read rather than as a raw target, then
    // re-encoded as UTF-8.
    if (type == "text/plain") {
        auto text = source_->text(Selection::clipboard, Clock::now() + readTimeout);
        if (!text) return std::nullopt;
        return text->toUtf8();
    }
    return source_->data(Selection::clipboard, type, Clock::now() + readTimeout);
}

std::optional<QString> X11Clipboard::text() const {
    lastReadForeign_ = foreign();
    if (!lastReadForeign_) {
        // Tries these names in order, and the first one held wins. The bytes are taken as UTF-8
        // whichever name matched.
        for (const char* type : {"text/plain", "text/plain;charset=utf-8", "UTF8_STRING"})
            for (const auto& [held, bytes] : current_.representations)
                if (held == type) return QString::fromUtf8(bytes);
        return std::nullopt;
    }
    if (source_ == nullptr) return std::nullopt;
    return source_->text(Selection::clipboard, Clock::now() + readTimeout);
}

// True when the last read was answered locally or there is no source; otherwise the source reports
// whether the owner answered within the deadline.
bool X11Clipboard::lastReadAnswered() const {
    return !lastReadForeign_ || source_ == nullptr || source_->lastReadAnswered();
}

void X11Clipboard::clear() {
    // The local contents are emptied whether or not the release succeeds; a failed release is only
    // logged.
    current_ = {};
    if (!server_->release()) SystemLog::write("[Tarnovel] the clipboard could not be cleared");
    wrote();
}

// The item holds only "text/plain"; servedFor adds the names derived from it when claiming.
void X11Clipboard::setText(const QString& text) { write(ClipboardItem{{{"text/plain", text.toUtf8()}}}); }

void X11Clipboard::setTextForTerminal(const QString& text) {
    setText(text);
    // The primary-selection server is opened lazily, once. If opening fails, the next call tries
    // again.
    if (!primary_) primary_ = X11ClipboardServer::open("PRIMARY");
    // The primary serves the same targets as the clipboard, built from current_, which setText has
    // just replaced.
    if (!primary_ || !primary_->claim(servedFor(current_)))
        SystemLog::write("[Tarnovel] the primary selection could not be claimed");
}

void X11Clipboard::setTransientText(const QString& text) {
    ClipboardItem item{{{"text/plain", text.toUtf8()}}};
    // The marks come after the text, so under servedFor's first-wins rule they cannot replace
    // "text/plain".
    for (const auto& [type, value] : historyMarks) item.representations.emplace_back(type, QByteArray(value));
    write(std::move(item));
}

void X11Clipboard::writeItems(const std::vector<ClipboardItem>& items) {
    if (items.empty()) return;
    // Only the front item is written, and the rest are counted in the log: three items log "2
    // more".
    if (items.size() > 1)
        SystemLog::write("[Tarnovel] the clipboard holds one item; %d more were left out",
                         static_cast<int>(items.size() - 1));
    write(items.front());
}

void X11Clipboard::writeTransientItems(const std::vector<ClipboardItem>& items) {
    // An empty list still writes: an item that holds only the history hint.
    ClipboardItem item = items.empty() ? ClipboardItem{} : items.front();
    item.representations.emplace_back(historyHintType, QByteArray(historyHintValue));
    write(std::move(item));
}

void X11Clipboard::write(ClipboardItem item) {
    current_ = std::move(item);
    // current_ is kept even when the claim fails. owns() is then false, and reads go to whoever
    // owns the clipboard.
    if (!server_->claim(servedFor(current_))) SystemLog::write("[Tarnovel] the clipboard could not be claimed");
    wrote();
}

void X11Clipboard::setPendingRestore(std::optional<std::vector<ClipboardItem>> items) {
    pendingRestore_ = std::move(items);
}

void X11Clipboard::wrote() {
    windowProcesses_.clear();  // a window's id may come back with another client
    // The hook is made once, on the first write that happens while a QCoreApplication exists.
    // Because quitHook_ owns the receiver object, destroying the clipboard removes the connection
    // before `this` could dangle.
    if (!quitHook_ && QCoreApplication::instance() != nullptr) {
        quitHook_ = std::make_unique<QObject>();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, quitHook_.get(),
                         [this] { quitting(); });
    }
}

void X11Clipboard::quitting() {
    // exchange empties pendingRestore_ before the restore writes, so the writes it triggers find
    // nothing pending. An empty vector means clear the clipboard; nullopt means there is nothing
    // to restore.
    if (auto pending = std::exchange(pendingRestore_, std::nullopt)) {
        if (pending->empty())
            clear();
        else
            writeItems(*pending);
    }
    // Runs after the restore, so the manager receives the restored contents.
    if (server_->owns()) handOverToManager();
}

bool X11Clipboard::handOverToManager(std::chrono::milliseconds bound) {
    return server_->handOverToManager(bound, handOverQuiet);
}

std::optional<pid_t> X11Clipboard::processOfWindow(std::uint32_t window) const {
    auto known = windowProcesses_.find(window);
    // A lookup that fails caches nullopt as well. The window is not asked about again until the
    // next write clears the map.
    if (known == windowProcesses_.end()) known = windowProcesses_.emplace(window, server_->processOf(window)).first;
    return known->second;
}

std::optional<std::chrono::steady_clock::time_point> X11Clipboard::lastRequest(std::optional<std::uint32_t> byClientOf,
                                                                               bool dataOnly) const {
    std::optional<std::chrono::steady_clock::time_point> last;
    // An application may talk to the server over more than one connection.
    const std::optional<pid_t> process = byClientOf ? processOfWindow(*byClientOf) : std::nullopt;
    for (const ClipboardRequest& request : server_->requestsSinceClaim()) {
        // By default only requests that delivered contents count; requests answered only with
        // TARGETS or TIMESTAMP carry data == false.
        if (dataOnly && !request.data) continue;
        // A request matches when its requestor shares the window's client bits, or when both
        // resolve to the same known process.
        if (byClientOf && !server_->sameClient(request.requestor, *byClientOf) &&
            !(process && request.process == process))
            continue;
        // value_or(request.when) lets the first match be its own maximum; after that the latest
        // time is kept.
        last = std::max(last.value_or(request.when), request.when);
    }
    return last;
}

bool X11Clipboard::fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    const auto last = lastRequest(byClientOf);
    // Example: a last request 700 ms ago with fetchQuiet at 600 counts as fetched; at 400 ms it
    // still counts as fetching. With no matching request, both checks are false.
    return last && std::chrono::steady_clock::now() - *last >= fetchQuiet;
}

bool X11Clipboard::fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const {
    const auto last = lastRequest(byClientOf);
    return last && std::chrono::steady_clock::now() - *last < fetchQuiet;
}

// Counts every request, including lists of types, not only data.
bool X11Clipboard::askedSinceWrite(std::uint32_t byClientOf) const { return lastRequest(byClientOf, false).has_value(); }

bool X11Clipboard::takenSinceWrite(std::uint32_t byClientOf) const {
    // Only after we lost the clipboard can another client have taken it; an owner of 0 means none.
    if (server_->owns() || source_ == nullptr) return false;
    const unsigned long owner = source_->owner(Selection::clipboard);
    // A window the source counts as ours is not a take by the other client.
    if (owner == 0 || source_->isOurs(owner)) return false;
    if (server_->sameClient(static_cast<std::uint32_t>(owner), byClientOf)) return true;
    // It may own the clipboard through another connection than its window's.
    const std::optional<pid_t> process = processOfWindow(byClientOf);
    // Owning through a second connection shows up only as the same process.
    return process && server_->processOf(static_cast<std::uint32_t>(owner)) == process;
}

void X11Clipboard::guardAgainstLateCopy(std::uint32_t byClientOf, std::chrono::milliseconds bound) {
    // Sets a guard that lasts for `bound`: if that client takes the clipboard, the server thread
    // claims back the current contents, or leaves the clipboard empty if we owned nothing.
    server_->reclaimFrom(byClientOf, bound);
}

}  // namespace tarnovel::platform
