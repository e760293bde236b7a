#pragma once

#include "platform/clipboard/clipboard.hpp"

#include <QObject>

#include <memory>

namespace tarnovel::platform {

// The clipboard through Qt (QClipboard, its "Clipboard" mode), for platforms other than X11
// (and tests on Qt's offscreen platform); on X11 the clipboard is X11Clipboard's, which keeps
// answering other programs while the main thread waits. Needs a QGuiApplication. Where Qt
// hands the data over inside our own process, everything we write counts as fetched.
//
// Should the application quit while a restore is pending, it is done then.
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

private:
    void wrote();
    void quitting();

    std::optional<std::vector<ClipboardItem>> pendingRestore_;
    // Holds the connection to the application's quit, made at the first write.
    std::unique_ptr<QObject> quitHook_;
};

}  // namespace tarnovel::platform
