/*
 * Reads the RSS update feed in two passes. A byte scan first rejects a document beyond the size,
 * attribute, depth or element bounds. A QXmlStreamReader walk then refuses a document type,
 * requires an rss root with at least one channel, and collects the items of every channel in
 * document order. One bad item fails the whole parse instead of being skipped. newest then uses
 * compareVersions to pick the highest version above the running one.
 */
#include "platform/update/update_feed.hpp"

#include "platform/update/version_comparison.hpp"

#include <QByteArray>
#include <QUrl>
#include <QXmlStreamReader>

#include <optional>
#include <string>

namespace tarnovel::platform::UpdateFeed {
namespace {

UpdateError malformed(const std::string& why) { return UpdateError::of(UpdateErrorCode::malformedFeed, why); }

// Matches by namespace URI, not prefix, so any prefix bound to namespaceURI is accepted.
bool isOurs(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri() == QLatin1String(namespaceURI.data(), qsizetype(namespaceURI.size())) &&
           xml.name() == QLatin1String(name);
}
// Requires an empty namespace URI, so a namespaced rss, channel, item or link does not count.
bool isPlain(const QXmlStreamReader& xml, const char* name) {
    return xml.namespaceUri().isEmpty() && xml.name() == QLatin1String(name);
}

bool isHttpsPage(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// Where `text` continues after the first `end` at or after `from`; npos when it never does.
std::size_t after(std::string_view text, std::size_t from, std::string_view end) {
    // npos passes through unchanged. In markupBeyondBounds it ends the loop, so an unterminated
    // comment or tag ends the scan.
    const auto at = text.find(end, from);
    return at == std::string_view::npos ? at : at + end.size();
}

// A linear pass over the markup that measures what the reader would otherwise take its time
// over: attributes per element, depth and the number of elements. It follows comments,
// CDATA sections, processing instructions and quoted attribute values as the reader does on a
// well-formed document; on a malformed one the reader stops at the first fault anyway.
std::optional<std::string> markupBeyondBounds(std::string_view doc) {
    std::size_t depth = 0, elements = 0;
    // Each branch leaves i just past what it skipped, and the next '<' is searched from there. The
    // i < doc.size() test also covers a construct that ends exactly at the end of the document.
    for (std::size_t i = doc.find('<'); i != std::string_view::npos && i < doc.size(); i = doc.find('<', i)) {
        const std::string_view rest = doc.substr(i);
        if (rest.starts_with("<!--")) {
            i = after(doc, i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = after(doc, i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = after(doc, i + 2, "?>");
        } else if (rest.starts_with("<!")) {
            // Declarations such as a DOCTYPE are skipped to their first '>'; parse rejects a DTD
            // on its own.
            i = after(doc, i + 2, ">");
        } else if (rest.starts_with("</")) {
            // Depth never drops below zero, even for a stray end tag.
            if (depth > 0) --depth;
            i = after(doc, i + 2, ">");
        } else {
            // Counts each '=' outside quotes as an attribute. For example, <a x="1=2" y='3'>
            // counts 2, because the '=' inside the quotes is skipped.
            std::size_t attributes = 0;
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < doc.size(); ++j) {
                const char c = doc[j];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > maxAttributes) return "an element has too many attributes";
                } else if (c == '>') {
                    break;
                }
            }
            if (++elements > maxElements) return "the feed has too many elements";
            // An element adds a level only when its '>' was found and is not preceded by '/'. So
            // <br/> counts as an element but not as a level, and an unterminated tag adds no
            // level.
            if (j < doc.size() && doc[j - 1] != '/' && ++depth > maxDepth) return "the feed is nested too deeply";
            i = j;
        }
    }
    return std::nullopt;
}

// Reads one <item>; the reader stands on its start element.
std::variant<UpdateItem, UpdateError> readItem(QXmlStreamReader& xml) {
    // Unknown children are skipped with everything inside them. A repeated element overwrites the
    // earlier one, so the last one wins.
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
    // readNextStartElement returns false both at </item> and on an error, so the error is checked
    // here.
    if (xml.hasError()) return malformed(xml.errorString().toStdString());
    if (version.isEmpty()) return malformed("an item has no version");
    if (!isHttpsPage(link)) return malformed("the release page of " + version.toStdString() + " is not an https address");
    UpdateItem item;
    item.version = version.toStdString();
    // For example, with no displayVersion the item shows "1.2.0", its version.
    item.displayVersion = (displayVersion.isEmpty() ? version : displayVersion).toStdString();
    // Stores the link in its fully encoded form; a space in the path, for example, becomes %20.
    item.releaseNotesURL = QUrl(link).toString(QUrl::FullyEncoded).toStdString();
    return item;
}

}  // namespace

ParseResult parse(std::string_view document) {
    // Checked here as well because parse can be called without going through the fetcher.
    if (document.size() > maxBytes) return malformed("the feed is larger than expected");
    if (auto why = markupBeyondBounds(document)) return malformed(*why);
    QXmlStreamReader xml(QByteArray(document.data(), qsizetype(document.size())));
    std::vector<UpdateItem> items;
    bool sawChannel = false;

    // The document's prolog: a declaration of entities has no place in a feed.
    while (!xml.atEnd() && !xml.isStartElement()) {
        // A DTD is refused as soon as it is read, since it could declare entities.
        xml.readNext();
        if (xml.isDTD()) return malformed("the feed declares a document type");
    }
    if (xml.hasError()) return malformed(xml.errorString().toStdString());
    if (!isPlain(xml, "rss")) return malformed("the document is not an RSS feed");
    // Only channel children of rss are read; an item placed directly under rss is ignored.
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
    // A channel with no items is valid and yields an empty list.
    if (!sawChannel) return malformed("the feed has no channel");
    return items;
}

// Items not newer than currentVersion are passed over. Among the rest, the first one with the
// highest version wins, since an equal version does not replace it. For example, with current
// "1.1" and items "1.2", "1.10" and "1.2.0", the result is "1.10", because 10 > 2.
std::optional<UpdateItem> newest(const std::vector<UpdateItem>& items, std::string_view currentVersion) {
    const UpdateItem* best = nullptr;
    for (const auto& item : items) {
        if (compareVersions(item.version, currentVersion) <= 0) continue;
        if (best == nullptr || compareVersions(item.version, best->version) > 0) best = &item;
    }
    return best ? std::optional(*best) : std::nullopt;
}

}  // namespace tarnovel::platform::UpdateFeed
