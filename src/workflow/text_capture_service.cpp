#include "workflow/text_capture_service.hpp"

#include "engine/unicode_text.hpp"
#include "platform/a11y/accessibility_trust.hpp"
#include "platform/a11y/active_window.hpp"
#include "platform/a11y/atspi_accessibility.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/clipboard/x11_selection_source.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/synthetic_keys.hpp"
#include "platform/x11/x11_connection.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <X11/keysym.h>

#include <algorithm>
#include <thread>

#include <unistd.h>

namespace tarnovel {
namespace {

using platform::Selection;

int characters(const QString& text) {
    return static_cast<int>(UnicodeText::characterCount(text.toStdString()));
}

Editability editabilityOf(std::optional<bool> editable) {
    if (!editable) return Editability::unknown;
    return *editable ? Editability::editable : Editability::readOnly;
}

// The plain text that a snapshot holds, as Qt names it.
std::optional<QString> snapshotText(const PasteboardSnapshot::Snapshot& saved) {
    for (const auto& item : saved) {
        for (const auto& [type, bytes] : item.representations) {
            if (type == "text/plain" || type == "text/plain;charset=utf-8") return QString::fromUtf8(bytes);
        }
    }
    return std::nullopt;
}

// What AT-SPI shows in a container's text in place of each child object.
constexpr QChar objectReplacement(0xFFFC);

CaptureFailure failure(std::optional<IndicatorAnchor> anchor) { return {TextCaptureError::noSelection(), anchor}; }

}  // namespace

TextCaptureService::Dependencies TextCaptureService::desktopDependencies() {
    static platform::AtspiAccessibility accessibility;
    TextCaptureService::Dependencies deps;
    deps.isTrusted = [] { return platform::AccessibilityTrust::isTrusted(); };
    deps.activeWindow = [] { return platform::activeWindow(platform::X11Connection::shared()); };
    deps.accessibility = &accessibility;
    deps.clipboard = &platform::BoundedClipboard::general();
    deps.selections = platform::X11SelectionSource::shared();
    deps.postCopy = [] {
        const auto copy = platform::KeyCombination::of(XK_c, {platform::KeyModifier::control});
        if (const auto error = platform::SyntheticKeys(platform::X11Connection::shared()).post(copy)) {
            SystemLog::write("[Tarnovel] cannot press Ctrl+C: %s", platform::describe(*error));
            return false;
        }
        return true;
    };
    deps.pause = [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
    deps.screens = [] {
        std::vector<ScaledScreen> screens;
        for (const QScreen* screen : QGuiApplication::screens())
            screens.push_back({screen->geometry(), screen->devicePixelRatio()});
        return screens;
    };
    return deps;
}

const char* caseName(Editability editability) {
    switch (editability) {
        case Editability::editable: return "editable";
        case Editability::readOnly: return "readOnly";
        case Editability::unknown: return "unknown";
    }
    return "unknown";
}

std::string describe(const TextCaptureError& error) {
    switch (error.kind) {
        case TextCaptureError::Kind::axError: return "axError(" + std::to_string(error.code) + ")";
        case TextCaptureError::Kind::notTrusted: return "notTrusted";
        case TextCaptureError::Kind::noFocusedElement: return "noFocusedElement";
        case TextCaptureError::Kind::noSelection: return "noSelection";
    }
    return "unknown";
}

TextCaptureService::TextCaptureService() : TextCaptureService(desktopDependencies()) {}

TextCaptureService::TextCaptureService(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QString TextCaptureService::metadataText(const QByteArray& bytes) {
    QByteArray kept;
    kept.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        if (value >= 0x20 && value <= 0x7E) kept.append(byte);
    }
    return QString::fromUtf8(kept);
}

bool TextCaptureService::marksEmptySelection(const QByteArray& customData) {
    return metadataText(customData).contains(QStringLiteral("\"isFromEmptySelection\":true"));
}

std::optional<IndicatorAnchor> TextCaptureService::anchorFor(const std::optional<QRect>& frame) const {
    if (!frame) return std::nullopt;
    // Window frames come in root pixels; the indicator places the card by Qt's screens, in
    // logical pixels.
    const auto placed = logicalFrame(*frame, deps_.screens());
    if (!placed) return std::nullopt;
    return IndicatorAnchor{*placed};
}

CaptureResult TextCaptureService::captureSelectedText() const {
    if (!deps_.isTrusted()) return CaptureFailure{TextCaptureError::notTrusted(), std::nullopt};

    const std::optional<platform::ActiveWindow> window = deps_.activeWindow();
    const platform::ActiveWindow* active = window ? &*window : nullptr;
    // Our own window would get the Ctrl+C only after this capture has given up (the main
    // thread waits here), and its late copy would replace the clipboard just put back.
    if (active != nullptr && active->pid == ::getpid()) {
        SystemLog::write("[Tarnovel] the window in front is our own; nothing to capture");
        return failure(std::nullopt);
    }
    std::unique_ptr<platform::AccessibleElement> element = window ? deps_.accessibility->focusedElement(*window) : nullptr;
    if (!element) {
        // A terminal is never sent Ctrl+C; without an element its own frame places the card.
        if (active != nullptr && active->terminal) return primaryFallback(anchorFor(active->frame), active);
        if (hung()) return failure(std::nullopt);
        SystemLog::write("[Tarnovel] AT-SPI shows no focused element; copying");
        return copyFallback(Editability::unknown, std::nullopt, active);
    }

    const std::optional<IndicatorAnchor> anchor = anchorFor(element->windowFrame());
    const bool terminal = (active != nullptr && active->terminal) || element->isTerminal();
    // What a terminal shows is the output of a program: nothing to paste into.
    const Editability editability = terminal ? Editability::readOnly : editabilityOf(element->isEditable());
    const std::optional<QString> text = element->selectedText();
    if (!text) {
        if (terminal) return primaryFallback(anchor, active);
        if (hung()) return failure(anchor);
        SystemLog::write("[Tarnovel] AT-SPI shows no selected text; copying");
        return copyFallback(editability, anchor, active);
    }

    // A selection across the paragraphs of a web page's editable region reads as one object
    // character (U+FFFC) per paragraph, not as their text: only the application's copy has
    // it, and that text must never be pasted back over them.
    if (!terminal && text->contains(objectReplacement)) {
        if (hung()) return failure(anchor);
        SystemLog::write("[Tarnovel] AT-SPI reported embedded objects in place of the text; copying");
        return copyFallback(editability, anchor, active);
    }

    // Formatting inside the selection (a bold word of a web editor) would be lost by a plain
    // paste: the application's copy carries it.
    if (!terminal && element->selectionIsFormatted()) {
        if (hung()) return failure(anchor);
        SystemLog::write("[Tarnovel] AT-SPI shows formatting in the selection; copying");
        return copyFallback(editability, anchor, active);
    }

    // A document may show each paragraph as an element of its own: the focused one then holds
    // only its part of a selection across paragraphs, and its correction pasted over the whole
    // selection would delete the rest. Only a text known to be all of the selection is taken;
    // otherwise the application's copy, which has all of it.
    if (!terminal && element->selectionIsWhole() != true) {
        if (hung()) return failure(anchor);
        SystemLog::write("[Tarnovel] AT-SPI cannot show that it holds the whole selection; copying");
        return copyFallback(editability, anchor, active);
    }

    // Some applications report a selection across lines incompletely; their own copy is
    // trusted more. A terminal's text is taken as it is.
    if (!terminal && text->contains(QLatin1Char('\n')) && !hung()) {
        CaptureResult copied = copyFallback(editability, anchor, active);
        if (auto* selection = std::get_if<CapturedSelection>(&copied)) {
            SystemLog::write("[Tarnovel] captured %d chars via Ctrl+C; AT-SPI reported %d across lines",
                             characters(selection->text), characters(*text));
            return copied;
        }
    }

    SystemLog::write("[Tarnovel] captured %d chars via AT-SPI", characters(*text));
    CapturedSelection selection;
    selection.text = *text;
    selection.editability = editability;
    selection.anchor = anchor;
    selection.focusWindow = active != nullptr ? active->window : 0;
    selection.terminal = terminal;
    return selection;
}

bool TextCaptureService::hung() const {
    // Its Ctrl+C would wait in its queue and be handled after we gave up and put the
    // clipboard back: the late copy would then take the user's clipboard.
    if (!deps_.accessibility->stoppedAnswering()) return false;
    SystemLog::write("[Tarnovel] the application does not answer; not copying");
    return true;
}

CaptureResult TextCaptureService::copyFallback(Editability editability, std::optional<IndicatorAnchor> anchor,
                                               const platform::ActiveWindow* window) const {
    platform::SelectionSource& selections = *deps_.selections;
    platform::Clipboard& clipboard = *deps_.clipboard;

    // The clipboard is cleared only once its contents are saved, which needs its owner to
    // answer: one that does not would lose what it holds.
    const unsigned long previousOwner = selections.owner(Selection::clipboard);
    if (previousOwner != 0 && !selections.isOurs(previousOwner) &&
        !selections.types(Selection::clipboard, Clock::now() + ownerAnswer)) {
        SystemLog::write("[Tarnovel] the clipboard's owner does not answer; not copying");
        return failure(anchor);
    }
    std::optional<PasteboardSnapshot::Snapshot> whole = PasteboardSnapshot::whole(clipboard);
    if (!whole) {
        SystemLog::write("[Tarnovel] the clipboard could not be saved whole; not copying");
        return failure(anchor);
    }
    PasteboardSnapshot::Snapshot saved = std::move(*whole);
    const std::optional<QString> previousText = snapshotText(saved);
    // Instead of clearing, the clipboard is held by us, with the user's own contents, until
    // the application's copy takes it: an ownerless clipboard is what a clipboard manager
    // refills, and its claim may land after the copy's and hide it.
    clipboard.writeTransientItems(saved);
    const unsigned long held = selections.owner(Selection::clipboard);
    if (held == 0 || !selections.isOurs(held)) {
        SystemLog::write("[Tarnovel] the clipboard could not be held for the copy; not copying");
        PasteboardSnapshot::restore(saved, clipboard);
        return failure(anchor);
    }
    // An application that watches the clipboard asks what a new owner offers as soon as the
    // owner changes, and acts on the answer when it comes. Were its Ctrl+C handled first, the
    // answer about our hold would come after its own copy, which it would then take for
    // outdated and drop, leaving the clipboard without an owner a moment later, our paste's
    // included (LibreOffice then pastes nothing). So Ctrl+C goes out once it has asked, or
    // after a moment for one that does not watch.
    const bool looked = window != nullptr && window->window != 0 &&
                        platform::waitUntilAsked(clipboard, static_cast<std::uint32_t>(window->window), holdNotice,
                                                 holdPoll, deps_.pause);
    if (!deps_.postCopy()) {
        PasteboardSnapshot::restore(saved, clipboard);
        return failure(anchor);
    }

    const auto deadline = Clock::now() + copyDeadline;
    bool refillSeen = false;
    while (Clock::now() < deadline) {
        const unsigned long owner = selections.owner(Selection::clipboard);
        // Any other owner came after our hold: the copy, unless a clipboard manager of
        // another process took the clipboard over with the text it already held.
        if (owner != 0 && !selections.isOurs(owner)) {
            const std::optional<QString> text = selections.text(Selection::clipboard, deadline);
            const bool refill = text && previousText && *text == *previousText && fromAnotherProcess(owner, window);
            if (refill && !refillSeen) {
                refillSeen = true;
                SystemLog::write("[Tarnovel] the old clipboard text came back from another process; waiting for the copy");
            }
            if (text && !text->isEmpty() && !refill) {
                if (copiedFromEmptySelection(deadline)) {
                    SystemLog::write("[Tarnovel] Ctrl+C came from an empty selection; refusing");
                    PasteboardSnapshot::restore(saved, clipboard);
                    return failure(anchor);
                }
                SystemLog::write("[Tarnovel] captured %d chars via Ctrl+C fallback", characters(*text));
                CapturedSelection selection;
                selection.text = *text;
                selection.editability = editability;
                selection.pasteboardSnapshot = std::move(saved);
                keepFormatting(selection, Clock::now() + formattingDeadline);
                selection.anchor = anchor;
                selection.focusWindow = window != nullptr ? window->window : 0;
                selection.terminal = false;
                return selection;
            }
        }
        deps_.pause(copyPoll);
    }
    SystemLog::write("[Tarnovel] no copy came within %d ms (the application %s the clipboard we held)",
                     static_cast<int>(copyDeadline.count()), looked ? "had looked at" : "had not looked at");
    PasteboardSnapshot::restore(saved, clipboard);
    // The application may still copy after we gave up: that copy is not to stay as the
    // user's clipboard.
    if (window != nullptr && window->window != 0)
        clipboard.guardAgainstLateCopy(static_cast<std::uint32_t>(window->window), lateCopyGuard);
    return failure(anchor);
}

CaptureResult TextCaptureService::primaryFallback(std::optional<IndicatorAnchor> anchor,
                                                  const platform::ActiveWindow* window) const {
    platform::SelectionSource& selections = *deps_.selections;
    // What PRIMARY holds is the latest selection anywhere: it counts only when the terminal
    // made it.
    const unsigned long owner = selections.owner(Selection::primary);
    const bool fromTerminal = owner != 0 && (window == nullptr || selections.sameClient(owner, window->window));
    const std::optional<QString> text =
        fromTerminal ? selections.text(Selection::primary, Clock::now() + copyDeadline) : std::nullopt;
    if (!text || text->isEmpty()) return failure(anchor);
    SystemLog::write("[Tarnovel] captured %d chars from the terminal's selection", characters(*text));
    CapturedSelection selection;
    selection.text = *text;
    selection.editability = Editability::readOnly;
    selection.anchor = anchor;
    selection.focusWindow = window != nullptr ? window->window : 0;
    selection.terminal = true;
    return selection;
}

bool TextCaptureService::fromAnotherProcess(unsigned long owner, const platform::ActiveWindow* window) const {
    // Only a certain answer counts: without it the owner is taken for the application.
    if (window == nullptr || window->window == 0) return false;
    if (deps_.selections->sameClient(owner, window->window)) return false;
    const std::optional<pid_t> ownerProcess = deps_.selections->processOf(owner);
    std::optional<pid_t> windowProcess = deps_.selections->processOf(window->window);
    if (!windowProcess) windowProcess = window->pid;
    return ownerProcess && windowProcess && *ownerProcess != *windowProcess;
}

namespace {

// Whether `type` (which may carry parameters after ';', as an office suite names its Windows
// format there) is `wanted`.
bool isType(std::string_view type, std::string_view wanted) { return type.substr(0, type.find(';')) == wanted; }

}  // namespace

bool TextCaptureService::keepsHtml(const std::vector<std::string>& types) {
    const auto offers = [&types](std::string_view wanted) {
        return std::any_of(types.begin(), types.end(), [wanted](const std::string& type) { return isType(type, wanted); });
    };
    return offers(htmlType) && !offers(officeDocumentType);
}

std::vector<std::string> TextCaptureService::officeDocumentTypes(const std::vector<std::string>& types) {
    std::vector<std::string> found;
    for (const std::string_view wanted : {officeDocumentType, officeDescriptorType}) {
        const auto type = std::find_if(types.begin(), types.end(), [wanted](const std::string& t) { return isType(t, wanted); });
        if (type == types.end()) break;
        found.push_back(*type);
    }
    return found;
}

void TextCaptureService::keepFormatting(CapturedSelection& selection, Clock::time_point deadline) const {
    const auto types = deps_.selections->types(Selection::clipboard, deadline);
    if (!types) return;
    if (keepsHtml(*types)) {
        selection.html = deps_.selections->data(Selection::clipboard, std::string(htmlType), deadline);
        return;
    }
    // Both or neither: the document alone does not paste.
    std::vector<std::pair<std::string, QByteArray>> document;
    for (const std::string& type : officeDocumentTypes(*types)) {
        auto data = deps_.selections->data(Selection::clipboard, type, deadline);
        if (!data) {
            SystemLog::write("[Tarnovel] the copy's document did not come in time; its formatting cannot be kept");
            return;
        }
        document.emplace_back(type, std::move(*data));
    }
    if (document.size() == 2) selection.officeDocument = std::move(document);
}

bool TextCaptureService::copiedFromEmptySelection(
    const std::function<std::optional<QByteArray>(const std::string& type)>& dataOf) {
    for (const std::string_view type : {chromiumCustomData, chromiumCustomDataX11}) {
        const auto data = dataOf(std::string(type));
        if (data && marksEmptySelection(*data)) return true;
    }
    return false;
}

bool TextCaptureService::copiedFromEmptySelection(Clock::time_point deadline) const {
    return copiedFromEmptySelection(
        [&](const std::string& type) { return deps_.selections->data(Selection::clipboard, type, deadline); });
}

}  // namespace tarnovel
