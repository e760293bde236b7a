#include "workflow/pasted_text.hpp"

#include "platform/log/system_log.hpp"
#include "workflow/rich_text_correction.hpp"

#include <string>
#include <variant>

namespace tarnovel {

PastedText pastedCorrection(const CapturedSelection& selection, const QString& corrected) {
    PastedText pasted(corrected);
    if (!selection.html) return pasted;
    const std::string original = selection.text.toStdString();
    const auto html = RichTextCorrection::correctHtml(
        std::string_view(selection.html->constData(), static_cast<std::size_t>(selection.html->size())), original,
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
