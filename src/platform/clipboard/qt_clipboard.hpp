#pragma once

#include "platform/clipboard/clipboard.hpp"

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tarnovel::platform {

// The clipboard of the desktop through Qt (QClipboard, its "Clipboard" mode). Needs a
// QGuiApplication. On X11 the types X uses to negotiate a transfer (TARGETS, MULTIPLE,
// TIMESTAMP, SAVE_TARGETS) and Qt's own alias for images are not types of the item; the
// data requests that other clients send us are watched, with the window each asks for, so
// that we know when the application in front (and not some other reader) has taken what we
// offered. A type that another owner lists but delivers no data for has no data here.
//
// What we own dies with the process. So when the application is about to quit, a pending
// restore is done at once, and then the contents we own are handed to a clipboard manager
// where one runs (`handOverToManager`).
class QtClipboard final : public Clipboard {
public:
    // The general clipboard, created on first use.
    static QtClipboard& general();

    QtClipboard();
    ~QtClipboard() override;
    QtClipboard(const QtClipboard&) = delete;
    QtClipboard& operator=(const QtClipboard&) = delete;

    std::size_t itemCount() const override;
    std::vector<std::string> types(std::size_t index) const override;
    std::optional<QByteArray> data(std::size_t index, const std::string& type) const override;
    std::optional<QString> text() const override;

    void clear() override;
    void setText(const QString& text) override;
    void setTransientText(const QString& text) override;
    void writeItems(const std::vector<ClipboardItem>& items) override;
    void writeTransientItems(const std::vector<ClipboardItem>& items) override;
    void setPendingRestore(std::optional<std::vector<ClipboardItem>> items) override;

    bool fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const override;
    bool fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const override;
    // A paste may read the clipboard more than once: a browser reads its text twice, the
    // second time up to half a second after the first when it first pastes on a busy
    // machine, and pastes nothing when the contents changed in between. So a reader has
    // fetched once it has asked for nothing this long.
    static constexpr std::chrono::milliseconds fetchQuiet{600};

    // When we own the clipboard and a clipboard manager runs: asks it to keep the contents
    // (SAVE_TARGETS of the CLIPBOARD_MANAGER selection) and turns the event loop, so that it
    // can fetch them, until it reports back, has asked for nothing for a moment, or `bound`
    // has passed; then lets the clipboard go, for the manager to serve. Whether a manager
    // fetched anything.
    bool handOverToManager(std::chrono::milliseconds bound = handOverBound);
    static constexpr std::chrono::milliseconds handOverBound{2000};

    // Whether `type` is one of the names that are not types of an item (see above).
    static bool isNegotiationType(const std::string& type);
    // A type that tells clipboard managers to keep an item out of their history, with its data.
    struct HistoryMark {
        const char* type;
        const char* value;
    };
    // The password managers' hint (KDE's), the first of the marks.
    static constexpr const char* historyHintType = "x-kde-passwordManagerHint";
    static constexpr const char* historyHintValue = "secret";
    // The marks on transient text, each honoured by some manager: the hint above, and the
    // hidden-item type, the only mark CopyQ 6.4 honours. xfce4-clipman 1.6, GPaste 43 and
    // Parcellite 1.2 honour none of the marks tried.
    static constexpr std::array<HistoryMark, 2> historyMarks{{
        {historyHintType, historyHintValue},
        {"application/x-copyq-hidden", "1"},
    }};

private:
    class RequestWatcher;
    RequestWatcher& watcher() const;
    void wrote();

    void quitting();

    mutable std::unique_ptr<RequestWatcher> watcher_;
    std::optional<std::vector<ClipboardItem>> pendingRestore_;
    // Holds the connection to the application's quit, made at the first write.
    std::unique_ptr<QObject> quitHook_;
};

}  // namespace tarnovel::platform
