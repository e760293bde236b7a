#pragma once

#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/x11_clipboard_server.hpp"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

namespace tarnovel::platform {

class SelectionSource;

// The X clipboard, owned through an X11ClipboardServer: while we own it, every request is
// answered from the server's own thread, even while the main thread waits (for a copy, for
// the user's modifiers), and reads of our own contents never ask the X server. The contents
// of another owner are read through `source`, each read within a bound. The data requests of
// other clients are watched, with the window each asks for, so that we know when the
// application in front (and not some other reader) has taken what we offered. Main thread.
//
// What we own dies with the process. So when the application is about to quit, a pending
// restore is done at once, and then the contents we own are handed to a clipboard manager
// where one runs (`handOverToManager`).
class X11Clipboard final : public Clipboard {
public:
    // How long a read of another owner's data, and of its list of types, may take.
    static constexpr std::chrono::milliseconds readTimeout{5000};
    static constexpr std::chrono::milliseconds listTimeout{1000};

    // The general clipboard, opened on first use over X11SelectionSource::shared(); none
    // without an X server.
    static X11Clipboard* general();
    // Over a server of its own; none without an X server.
    static std::unique_ptr<X11Clipboard> open(SelectionSource* source);

    ~X11Clipboard() override;
    X11Clipboard(const X11Clipboard&) = delete;
    X11Clipboard& operator=(const X11Clipboard&) = delete;

    std::size_t itemCount() const override;
    std::vector<std::string> types(std::size_t index) const override;
    std::optional<QByteArray> data(std::size_t index, const std::string& type) const override;
    std::optional<QString> text() const override;
    bool lastReadAnswered() const override;

    void clear() override;
    void setText(const QString& text) override;
    void setTransientText(const QString& text) override;
    void setTextForTerminal(const QString& text) override;
    void writeItems(const std::vector<ClipboardItem>& items) override;
    void writeTransientItems(const std::vector<ClipboardItem>& items) override;
    void setPendingRestore(std::optional<std::vector<ClipboardItem>> items) override;

    bool fetchedSinceWrite(std::optional<std::uint32_t> byClientOf) const override;
    bool fetchingSinceWrite(std::optional<std::uint32_t> byClientOf) const override;
    bool askedSinceWrite(std::uint32_t byClientOf) const override;
    bool takenSinceWrite(std::uint32_t byClientOf) const override;
    void guardAgainstLateCopy(std::uint32_t byClientOf, std::chrono::milliseconds bound) override;
    // A paste may read the clipboard more than once: a browser reads its text twice, the
    // second time up to half a second after the first when it first pastes on a busy
    // machine, and pastes nothing when the contents changed in between. So a reader has
    // fetched once it has asked for nothing this long.
    static constexpr std::chrono::milliseconds fetchQuiet{600};

    // When we own the clipboard and a clipboard manager runs: asks it to keep the contents
    // and waits (the server answers its requests meanwhile) until it reports back, has
    // asked for every type or for nothing for a moment (`handOverQuiet` while it has not
    // begun), or `bound` has passed; then lets the clipboard go, for the manager to serve.
    // Whether a manager was asked.
    bool handOverToManager(std::chrono::milliseconds bound = handOverBound);
    static constexpr std::chrono::milliseconds handOverBound{2000};
    static constexpr std::chrono::milliseconds handOverQuiet{300};

    // Whether we own the clipboard.
    bool owns() const;

private:
    X11Clipboard(std::unique_ptr<X11ClipboardServer> server, SelectionSource* source);
    // Whether reads go to another owner (through the source).
    bool foreign() const;
    void write(ClipboardItem item);
    void wrote();
    void quitting();
    // When the last request since the last write (only for data: `dataOnly`) came from a
    // client of `byClientOf`.
    // The process of the client that made `window`, asked of the server once per write.
    std::optional<pid_t> processOfWindow(std::uint32_t window) const;
    std::optional<std::chrono::steady_clock::time_point> lastRequest(std::optional<std::uint32_t> byClientOf,
                                                                     bool dataOnly = true) const;

    std::unique_ptr<X11ClipboardServer> server_;
    // The primary selection, served once text was left for a terminal.
    std::unique_ptr<X11ClipboardServer> primary_;
    SelectionSource* source_;
    ClipboardItem current_;  // what we offer, while we own the clipboard
    mutable bool lastReadForeign_ = false;
    std::optional<std::vector<ClipboardItem>> pendingRestore_;
    // Holds the connection to the application's quit, made at the first write.
    std::unique_ptr<QObject> quitHook_;
    mutable std::map<std::uint32_t, std::optional<pid_t>> windowProcesses_;
};

}  // namespace tarnovel::platform
