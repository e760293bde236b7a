#pragma once

#include "workflow/editability.hpp"
#include "workflow/indicator_anchor.hpp"
#include "workflow/pasteboard_snapshot.hpp"
#include "workflow/text_capture_error.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <variant>

namespace tarnovel {

// What a successful capture read.
struct CapturedSelection {
    QString text;  // never empty
    Editability editability = Editability::unknown;
    // The clipboard as it was before the simulated copy; only when the text came that way.
    std::optional<PasteboardSnapshot::Snapshot> pasteboardSnapshot;
    // The copy's HTML (UTF-8), where it offered HTML that pastes back faithfully: the
    // write-back corrects it to keep the selection's formatting.
    std::optional<QByteArray> html;
    // The copy's office document where it offered one (a word processor's own type, which it
    // pastes back exactly): the document and its description, each with its type as the
    // application named it. Empty otherwise.
    std::vector<std::pair<std::string, QByteArray>> officeDocument;
    std::optional<IndicatorAnchor> anchor;
    // The active window when the selection was read (0 when none was known): a paste may
    // only go to this window.
    unsigned long focusWindow = 0;
    // Whether that window is a terminal (which neither copies on Ctrl+C nor pastes on Ctrl+V).
    bool terminal = false;
};

struct CaptureFailure {
    TextCaptureError error;
    std::optional<IndicatorAnchor> anchor;
};

// A CapturedSelection on success, a CaptureFailure otherwise.
using CaptureResult = std::variant<CapturedSelection, CaptureFailure>;

}  // namespace tarnovel
