#include "platform/update/update_feed.hpp"

#include "platform/update/version_comparison.hpp"

#include <QByteArray>
#include <QUrl>
#include <QXmlStreamReader>

namespace tarnovel::platform::UpdateFeed {
namespace {

UpdateError malformed(const std::string& why) { return UpdateError::of(UpdateErrorCode::malformedFeed, why); }

bool isOurs(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri() == QLatin1String(namespaceURI.data(), qsizetype(namespaceURI.size())) &&
           xml.name() == QLatin1String(name);
}
bool isPlain(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri().isEmpty() && xml.name() == QLatin1String(name);
}

bool isHttpsPage(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Reads one <item>; the reader stands on its start element.
std::variant<UpdateItem, UpdateError> readItem(QXmlStreamReader& xml) {
    QString version, displayVersion, link;
    while (xml.readNextStartElement()) {
        if (isOurs(xml, "version"))
            version = xml.readElementText().trimmed();
        else if (isOurs(xml, "displayVersion"))
            displayVersion = xml.readElementText().trimmed();
        else if (isPlain(xml, "link"))
            link = xml.readElementText().trimmed();
        else
            xml.skipCurrentElement();
    }
    if (xml.hasError()) return malformed(xml.errorString().toStdString());
    if (version.isEmpty()) return malformed("an item has no version");
    if (!isHttpsPage(link)) return malformed("the release page of " + version.toStdString() + " is not an https address");
    UpdateItem item;
    item.version = version.toStdString();
    item.displayVersion = (displayVersion.isEmpty() ? version : displayVersion).toStdString();
    item.releaseNotesURL = QUrl(link).toString(QUrl::FullyEncoded).toStdString();
    return item;
}

}  // namespace

ParseResult parse(std::string_view document) {
    if (document.size() > maxBytes) return malformed("the feed is larger than expected");
    QXmlStreamReader xml(QByteArray(document.data(), qsizetype(document.size())));
    std::vector<UpdateItem> items;
    bool sawChannel = false;

    // The document's prolog: a declaration of entities has no place in a feed.
    while (!xml.atEnd() && !xml.isStartElement()) {
        xml.readNext();
        if (xml.isDTD()) return malformed("the feed declares a document type");
    }
    if (xml.hasError()) return malformed(xml.errorString().toStdString());
    if (!isPlain(xml, "rss")) return malformed("the document is not an RSS feed");
    while (xml.readNextStartElement()) {
        if (!isPlain(xml, "channel")) {
            xml.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (xml.readNextStartElement()) {
            if (!isPlain(xml, "item")) {
                xml.skipCurrentElement();
                continue;
            }
            auto item = readItem(xml);
            if (auto* error = std::get_if<UpdateError>(&item)) return *error;
            items.push_back(std::move(std::get<UpdateItem>(item)));
        }
    }
    // Whatever follows the root element must still be well formed.
    while (!xml.atEnd()) xml.readNext();
    if (xml.hasError()) return malformed(xml.errorString().toStdString());
    if (!sawChannel) return malformed("the feed has no channel");
    return items;
}

std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view currentVersion) {
    const UpdateItem* best = nullptr;
    for (const auto& item : items) {
        if (compareVersions(item.version, currentVersion) <= 0) continue;
        if (best == nullptr || compareVersions(item.version, best->version) > 0) best = &item;
    }
    return best ? std::optional(*best) : std::nullopt;
}

}  // namespace tarnovel::platform::UpdateFeed
