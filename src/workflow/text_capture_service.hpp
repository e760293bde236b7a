#pragma once

#include "workflow/captured_selection.hpp"
#include "workflow/scaled_screen.hpp"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnovel {

namespace platform {
class Accessibility;
class AccessibleElement;
class Clipboard;
class SelectionSource;
struct ActiveWindow;
}  // namespace platform

// Reads the text selected in the application in front when the shortcut is pressed: through
// the accessibility interface first, otherwise by pressing Ctrl+C and reading the clipboard,
// which is saved first so that it can be put back. A terminal never gets Ctrl+C (it would
// interrupt the program running there): its selection is read from PRIMARY. Synchronous,
// main thread.
class TextCaptureService final {
public:
    using Clock = std::chrono::steady_clock;

    // How long the copy fallback waits for the copied text, and how often it looks.
    static constexpr std::chrono::milliseconds copyDeadline{450};
    static constexpr std::chrono::milliseconds copyPoll{10};
    // How long the copy's formatted forms may take once its text has come: an office suite
    // writes its document only when asked, which takes a slowed one longer than the text.
    static constexpr std::chrono::milliseconds formattingDeadline{1000};
    // How long Ctrl+C waits for the application to look at the clipboard we hold for the copy
    // (one that watches the clipboard does so at once), and how often it looks.
    static constexpr std::chrono::milliseconds holdNotice{100};
    static constexpr std::chrono::milliseconds holdPoll{2};
    // How long the clipboard's owner may take to list its types before the fallback gives
    // up without touching the clipboard (its contents could not be saved).
    static constexpr std::chrono::milliseconds ownerAnswer{200};
    // How long after a copy that did not come in time a copy of the same application is
    // replaced by the user's contents again: a toolkit waits up to 5 seconds for the
    // clipboard's owner before it copies.
    static constexpr std::chrono::milliseconds lateCopyGuard{5000};
    // The types in which a browser marks a copy from an empty selection.
    static constexpr std::string_view chromiumCustomData = "org.chromium.web-custom-data";
    static constexpr std::string_view chromiumCustomDataX11 = "chromium/x-web-custom-data";
    static constexpr std::string_view htmlType = "text/html";
    // The type in which an office suite's copy carries its own document.
    static constexpr std::string_view officeDocumentType = "application/x-openoffice-embed-source-xml";
    // The type that describes that document (its kind and size), which the suite wants beside
    // the document to paste it.
    static constexpr std::string_view officeDescriptorType = "application/x-openoffice-objectdescriptor-xml";

    // What the capture works with; every member must be set.
    struct Dependencies {
        std::function<bool()> isTrusted;
        std::function<std::optional<platform::ActiveWindow>()> activeWindow;
        platform::Accessibility* accessibility = nullptr;
        platform::Clipboard* clipboard = nullptr;         // saving, clearing, restoring
        platform::SelectionSource* selections = nullptr;  // reading CLIPBOARD and PRIMARY
        std::function<bool()> postCopy;                   // Ctrl+C; false when it could not be sent
        std::function<void(std::chrono::milliseconds)> pause;
        std::function<std::vector<ScaledScreen>()> screens;  // the screens as Qt has them
    };

    // Over the desktop: AT-SPI, the X clipboard, XTest keys. Needs a QGuiApplication.
    TextCaptureService();
    static Dependencies desktopDependencies();
    explicit TextCaptureService(Dependencies dependencies);

    CaptureResult captureSelectedText() const;

    // The printable ASCII bytes of `bytes` (0x20 to 0x7E), in order, as text.
    static QString metadataText(const QByteArray& bytes);
    // Whether clipboard data in the browser's custom type marks a copy from an empty selection.
    static bool marksEmptySelection(const QByteArray& customData);
    // Whether the copy on the clipboard, whose data for a type `dataOf` reads, is marked as
    // from an empty selection in either of the browser's custom types.
    static bool copiedFromEmptySelection(const std::function<std::optional<QByteArray>(const std::string& type)>& dataOf);
    // Whether a copy offering `types` gets its HTML kept: it must offer HTML, and not be an
    // office document's copy, which pasted back as HTML changes paragraph styles and splits
    // paragraphs.
    static bool keepsHtml(const std::vector<std::string>& types);
    // The types, named as a copy offering `types` names them (with their parameters), that
    // carry its office document: the document and its description, in that order; empty when
    // it offers no document.
    static std::vector<std::string> officeDocumentTypes(const std::vector<std::string>& types);

private:
    CaptureResult copyFallback(Editability editability, std::optional<IndicatorAnchor> anchor,
                               const platform::ActiveWindow* window) const;
    CaptureResult primaryFallback(std::optional<IndicatorAnchor> anchor, const platform::ActiveWindow* window) const;
    bool copiedFromEmptySelection(Clock::time_point deadline) const;
    // Keeps the copy's formatted forms in `selection`: its HTML where keepsHtml allows it, or
    // its office document; none when they did not come in time.
    void keepFormatting(CapturedSelection& selection, Clock::time_point deadline) const;
    // Whether the clipboard's `owner` is known to be of another process than `window`'s.
    bool fromAnotherProcess(unsigned long owner, const platform::ActiveWindow* window) const;
    // Whether the application in front stopped answering the accessibility interface.
    bool hung() const;
    std::optional<IndicatorAnchor> anchorFor(const std::optional<QRect>& frame) const;

    Dependencies deps_;
};

}  // namespace tarnovel
