#pragma once

#include "workflow/captured_selection.hpp"

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace tarnovel {

// What a write-back pastes: the plain text, and beside it, where the selection was copied with
// its formatting, the same text as HTML (UTF-8) or as the word processor's own document, which
// the editor pastes instead so that bold, links and paragraphs stay as they were.
struct PastedText {
    // Implicit: most write-backs paste plain text alone.
    PastedText(QString plain, std::optional<QByteArray> richHtml = std::nullopt)
        : text(std::move(plain)), html(std::move(richHtml)) {}

    QString text;
    std::optional<QByteArray> html;
    // The office document and its description, each with its type (see CapturedSelection).
    std::vector<std::pair<std::string, QByteArray>> officeDocument;

    bool formatted() const { return html || !officeDocument.empty(); }

    friend bool operator==(const PastedText&, const PastedText&) = default;
};

// What pastes `corrected` over `selection`: the plain text, and, where the selection was copied
// with HTML or an office document whose markup can take the same correction, that corrected;
// otherwise (the refusal is logged) the plain text alone.
PastedText pastedCorrection(const CapturedSelection& selection, const QString& corrected);

}  // namespace tarnovel
