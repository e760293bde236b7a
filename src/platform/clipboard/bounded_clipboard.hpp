#pragma once

#include "platform/clipboard/clipboard.hpp"
#include "platform/clipboard/selection_source.hpp"

#include <chrono>
#include <functional>
#include <cstdint>

namespace tarnovel::platform {

// The clipboard with reads that wait at most `readTimeout` for another owner: reads go
// through a SelectionSource while another client owns the clipboard, and to `local` (the
// desktop's clipboard, X11Clipboard on X11) while we do. The bound is for an owner that encodes a type only when it is
// asked for it: a GTK program holding a 1920x1080 photo took up to 3.7 s for one type (TIFF,
// 4.4 MB) on this kind of machine under heavy load; an owner slower than that is taken for
// stuck. Writes, clearing and the fetch watch are `local`'s; a write is checked, and tried
// again when the server ignored it.
class BoundedClipboard final : public Clipboard {
public:
    static constexpr std::chrono::milliseconds readTimeout{5000};
    // Listing the types needs no encoding: any owner that answers at all answers it at once.
    static constexpr std::chrono::milliseconds listTimeout{1000};

    // The general clipboard with bounded reads: X11's where there is an X server, Qt's
    // (which needs a QGuiApplication) elsewhere.
    static BoundedClipboard& general();

    BoundedClipboard(Clipboard& local, SelectionSource* source,
                     std::chrono::milliseconds timeout = readTimeout);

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

private:
    // Whether another client owns the clipboard (reads go to the source then).
    bool foreign() const;
    SelectionSource::Clock::time_point deadline() const;
    SelectionSource::Clock::time_point listDeadline() const;
    // Runs `write` until the clipboard is ours (or, for a clear, no other client's).
    void claim(const std::function<void()>& write, bool releases);

    Clipboard& local_;
    SelectionSource* source_;
    std::chrono::milliseconds timeout_;
    // Whether the last read went to the source (another owner's) rather than to `local`.
    mutable bool lastReadForeign_ = false;
};

}  // namespace tarnovel::platform
