/*
 * Reads the feedback host and token from the bundle's build settings and turns them into an upload
 * address and a bearer token, or none. Both values go through trimmed first, so a setting of only
 * spaces counts as blank. The host is then screened for the template value, given an https scheme
 * when bare, parsed strictly and put through the transfer-address protocol check. Each refusal
 * except a blank value is logged.
 */
#include "feedback/feedback_endpoint.hpp"

#include "platform/http/transfer_address.hpp"
#include "platform/log/system_log.hpp"

#include <QString>
#include <QUrl>

namespace tarnovel::FeedbackEndpoint {
namespace {

// The Separator_Space category covers U+0020 and the other Unicode space separators, but not tabs
// or line breaks, so tabs are tested for separately.
bool isTrimmed(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Catches the template host whether it is bare at the start or written after the first "://",
// whatever the scheme in front of it.
bool startsWithTemplateHost(std::string_view value) {
    if (value.starts_with(templateHost)) return true;
    const std::size_t scheme = value.find("://");
    return scheme != std::string_view::npos && value.substr(scheme + 3).starts_with(templateHost);
}

}  // namespace

std::string trimmed(std::string_view text) {
    // Works on QString characters, so a multibyte space such as U+00A0 is recognised; the trimmed
    // result is converted back to UTF-8.
    const QString value = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype begin = 0;
    qsizetype end = value.size();
    while (begin < end && isTrimmed(value[begin])) ++begin;
    while (end > begin && isTrimmed(value[end - 1])) --end;
    return value.mid(begin, end - begin).toStdString();
}

std::optional<std::string> endpointFrom(const BundleInfo& bundle) {
    const std::optional<std::string> configured = bundle.text("FeedbackHost");
    if (!configured) return std::nullopt;
    std::string value = trimmed(*configured);
    if (value.empty()) return std::nullopt;
    if (startsWithTemplateHost(value)) {
        SystemLog::write("[Tarnovel] feedback: the FeedbackHost build setting still holds the template host");
        return std::nullopt;
    }
    if (value.find("://") == std::string::npos) value = "https://" + value;
    const QUrl url(QString::fromStdString(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    // The bearer token travels with every upload: never over plain http to another computer.
    if (!platform::TransferAddress::allowedProtocols(value)) {
        SystemLog::write("[Tarnovel] feedback: the FeedbackHost build setting is not an https address; "
                         "reports stay on this computer");
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> tokenFrom(const BundleInfo& bundle) {
    const std::optional<std::string> configured = bundle.text("FeedbackToken");
    if (!configured) return std::nullopt;
    std::string value = trimmed(*configured);
    if (value.empty()) return std::nullopt;
    return value;
}

}  // namespace tarnovel::FeedbackEndpoint
