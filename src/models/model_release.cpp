/*
 * Supplies the release's archive name, its base address checked once at first use, its expected
 * digest and the full download address, all built from compile-time settings.
 */
#include "models/model_release.hpp"

#include "models/model_release_settings.hpp"
#include "platform/log/system_log.hpp"

#include <QUrl>

#include <cstdlib>

namespace tarnovel::ModelRelease {

std::string archiveFileName() {
    return std::string(version) + ".aar";
}

const std::string& baseURL() {
    // Checked once on first use. An address that is not strict https with a host is logged and
    // ends the process, so no download starts from a bad setting.
    static const std::string address = [] {
        const std::string text = TARNOVEL_MODEL_BASE_URL;
        const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
            SystemLog::write("[Tarnovel] the model base address %s does not parse", text.c_str());
            std::abort();
        }
        return text;
    }();
    return address;
}

std::string_view expectedSHA256() {
    return TARNOVEL_MODEL_SHA256;
}

std::string downloadURL() {
    std::string url = baseURL();
    // A slash is added only when missing: bases ".../models" and ".../models/" both give
    // ".../models/<version>.aar".
    if (url.empty() || url.back() != '/') url.push_back('/');
    return url + archiveFileName();
}

}  // namespace tarnovel::ModelRelease
