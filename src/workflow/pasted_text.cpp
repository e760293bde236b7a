/*
 * Builds what a write-back pastes: the plain correction always, plus the selection's office
 * document or HTML carrying the same correction when its markup can take it. An office document
 * takes precedence; when one is present HTML is not tried. A refusal of either is logged and
 * leaves the plain text alone.
 */
#include "workflow/pasted_text.hpp"

#include "platform/log/system_log.hpp"
#include "workflow/rich_text_correction.hpp"

#include <string>
#include <variant>

namespace tarnovel {

namespace {

std::string_view viewOf(const QByteArray& bytes) {
    // A view over the array's bytes without copying; it is valid only while the array lives.
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

PastedText pastedCorrection(const CapturedSelection& selection, const QString& corrected) {
    PastedText pasted(corrected);
    const std::string original = selection.text.toStdString();
    if (!selection.officeDocument.empty()) {
        const auto document = RichTextCorrection::correctOfficeDocument(viewOf(selection.officeDocument.front().second),
                                                                        original, corrected.toStdString());
        if (const auto* error = std::get_if<RichTextCorrection::RichTextError>(&document)) {
            SystemLog::write("[Tarnovel] the copied document cannot take the correction; pasting plain text: %s",
                             std::string(RichTextCorrection::describe(*error)).c_str());
            return pasted;
        }
        // The first entry is the document; the rest of the list, with its description, is copied
        // unchanged and only the first entry's bytes are replaced.
        pasted.officeDocument = selection.officeDocument;
        pasted.officeDocument.front().second = QByteArray::fromStdString(std::get<std::string>(document));
        return pasted;
    }
    // A selection without HTML has nothing formatted to correct.
    if (!selection.html) return pasted;
    const auto html = RichTextCorrection::correctHtml(
        viewOf(*selection.html), original,
        corrected.toStdString());
    if (const auto* error = std::get_if<RichTextCorrection::RichTextError>(&html)) {
        SystemLog::write("[Tarnovel] the copied HTML cannot take the correction; pasting plain text: %s",
                         std::string(RichTextCorrection::describe(*error)).c_str());
        return pasted;
    }
    pasted.html = QByteArray::fromStdString(std::get<std::string>(html));
    return pasted;
}

}  // namespace tarnovel
