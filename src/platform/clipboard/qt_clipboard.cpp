/*
 * Implements the clipboard on QClipboard's Clipboard mode. Reads look at the current QMimeData and
 * know only item 0. Writes build a new QMimeData, hand it to QClipboard, then call wrote(). On the
 * first write that finds an application, wrote() hooks its aboutToQuit so that quitting() can put
 * back whatever setPendingRestore stored.
 */
#include "platform/clipboard/qt_clipboard.hpp"

#include "platform/clipboard/clipboard_type_names.hpp"
#include "platform/clipboard/history_marks.hpp"
#include "platform/log/system_log.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>

#include <utility>

namespace tarnovel::platform {
namespace {

QClipboard* system() { return QGuiApplication::clipboard(); }

// Whether the clipboard's data comes from another X client.
bool readOverX() { return QGuiApplication::platformName() == QLatin1String("xcb") && !system()->ownsClipboard(); }

}  // namespace

QtClipboard& QtClipboard::general() {
    static QtClipboard clipboard;
    return clipboard;
}

QtClipboard::QtClipboard() = default;

QtClipboard::~QtClipboard() = default;

std::size_t QtClipboard::itemCount() const { return types(0).empty() ? 0 : 1; }

std::vector<std::string> QtClipboard::types(std::size_t index) const {
    std::vector<std::string> result;
    const QMimeData* mime = system()->mimeData(QClipboard::Clipboard);
    // Any index but 0, or no mime data, gives an empty list; negotiation names are left out.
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
    // hasText tells a clipboard without text (none) apart from empty text.
    if (mime == nullptr || !mime->hasText()) return std::nullopt;
    return mime->text();
}

void QtClipboard::clear() {
    system()->clear(QClipboard::Clipboard);
    wrote();
}

void QtClipboard::setText(const QString& text) {
    // QClipboard takes ownership of the QMimeData passed to setMimeData, so it is not deleted
    // here.
    auto* mime = new QMimeData;
    mime->setText(text);
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

void QtClipboard::setTransientText(const QString& text) {
    auto* mime = new QMimeData;
    mime->setText(text);
    // The text is written with every history mark beside it.
    for (const auto& [type, value] : historyMarks) mime->setData(QString::fromLatin1(type), QByteArray(value));
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

void QtClipboard::writeItems(const std::vector<ClipboardItem>& items) {
    // With nothing to write, nothing is written and wrote() is not called.
    if (items.empty()) return;
    // Only the first item is kept, e.g. three items log that 2 were left out.
    if (items.size() > 1)
        SystemLog::write("[Tarnovel] the clipboard holds one item; %d more were left out", static_cast<int>(items.size() - 1));
    auto* mime = new QMimeData;
    for (const auto& [type, bytes] : items.front().representations) mime->setData(QString::fromStdString(type), bytes);
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

void QtClipboard::writeTransientItems(const std::vector<ClipboardItem>& items) {
    auto* mime = new QMimeData;
    // With no items only the hint type is set, so the clipboard is still taken over.
    if (!items.empty())
        for (const auto& [type, bytes] : items.front().representations) mime->setData(QString::fromStdString(type), bytes);
    // Only the first mark (the KDE hint) is set here, unlike setTransientText.
    mime->setData(QString::fromLatin1(historyHintType), QByteArray(historyHintValue));
    system()->setMimeData(mime, QClipboard::Clipboard);
    wrote();
}

void QtClipboard::setPendingRestore(std::optional<std::vector<ClipboardItem>> items) {
    pendingRestore_ = std::move(items);
}

void QtClipboard::wrote() {
    // The hook is made once. Without an application yet, it is tried again at the next write. The
    // connection's context is quitHook_, so the connection goes when that object does.
    if (!quitHook_ && QCoreApplication::instance() != nullptr) {
        quitHook_ = std::make_unique<QObject>();
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, quitHook_.get(),
                         [this] { quitting(); });
    }
}

void QtClipboard::quitting() {
    // exchange empties the pending restore before writing, so a second aboutToQuit repeats
    // nothing. An empty list clears the clipboard, and no pending restore does nothing. The
    // write's own wrote() call adds no second hook.
    if (auto pending = std::exchange(pendingRestore_, std::nullopt)) {
        if (pending->empty())
            clear();
        else
            writeItems(*pending);
    }
}

// Always true: Qt hands data over inside our own process, so everything written counts as fetched.
bool QtClipboard::fetchedSinceWrite(std::optional<std::uint32_t>) const { return true; }

}  // namespace tarnovel::platform
