/*
 * Reads Qt Linguist .ts catalogues into CatalogueMessage values and checks them. readCatalogue
 * walks the XML with one pull reader: each message copies the context name read last, and its
 * translations are kept only when the translation element has no type attribute. untranslated
 * matches wanted messages against a map keyed by context, source and comment. translationProblem
 * compares the count of numerus forms and the placeholder sets of source and translation, both
 * sets built by the placeholders helper.
 */
#include "translation_catalogue.hpp"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <set>

namespace tarnovel::testing {
namespace {

// Returns the distinct placeholders of a text as a set, so order and repeats do not count: "%1 of
// %2, %1" gives {%1, %2}. %L1 and %1 are separate entries. %n counts only when `numerus` is true;
// elsewhere it is plain text.
std::set<QString> placeholders(const QString& text, bool numerus) {
    static const QRegularExpression pattern(QStringLiteral("%(L?[0-9]+|n)"));
    std::set<QString> found;
    for (const auto& match : pattern.globalMatch(text)) {
        if (match.captured(1) == u"n" && !numerus) continue;
        found.insert(match.captured(0));
    }
    return found;
}

}  // namespace

QString CatalogueMessage::name() const {
    // Gives, for example, Ctx: "Save" (verb). The fixture test compares these strings literally.
    QString out = context + QStringLiteral(": \"") + source + QStringLiteral("\"");
    if (!comment.isEmpty()) out += QStringLiteral(" (") + comment + QStringLiteral(")");
    return out;
}

std::optional<std::vector<CatalogueMessage>> readCatalogue(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QXmlStreamReader xml(&file);
    std::vector<CatalogueMessage> messages;
    QString context;
    std::optional<CatalogueMessage> message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            // A message is stored only at its end tag, after its source, comment and translation
            // have been read into it.
            if (xml.isEndElement() && xml.name() == u"message" && message) {
                messages.push_back(std::move(*message));
                message.reset();
            }
            continue;
        }
        const auto name = xml.name();
        // The !message guard means only a name outside a message sets the context.
        if (name == u"name" && !message) {
            context = xml.readElementText();
        } else if (name == u"message") {
            message.emplace();
            message->context = context;
            // Only the exact value "yes" makes a message numerus.
            message->numerus = xml.attributes().value(QStringLiteral("numerus")) == u"yes";
        } else if (message && name == u"source") {
            message->source = xml.readElementText();
        } else if (message && name == u"comment") {
            message->comment = xml.readElementText();
        } else if (message && name == u"translation") {
            const auto type = xml.attributes().value(QStringLiteral("type"));
            // A translation of any type, such as unfinished, vanished or obsolete, leaves
            // translations empty even when it has text. The fixture's "Guessed" shows this.
            const bool finished = type.isEmpty();
            if (message->numerus) {
                QStringList forms;
                // Reads child elements up to the translation's end tag, so the outer loop resumes
                // after it. Unknown children are skipped.
                while (xml.readNextStartElement()) {
                    if (xml.name() == u"numerusform") {
                        forms << xml.readElementText();
                    } else {
                        xml.skipCurrentElement();
                    }
                }
                if (finished) message->translations = forms;
            } else {
                // IncludeChildElements collects the text of nested elements instead of raising a
                // parse error on them.
                const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
                if (finished) message->translations = {text};
            }
        }
    }
    // One parse error discards every message read so far.
    if (xml.hasError()) return std::nullopt;
    return messages;
}

std::vector<CatalogueMessage> untranslated(const std::vector<CatalogueMessage>& wanted,
                                           const std::map<MessageKey, CatalogueMessage>& translated) {
    std::vector<CatalogueMessage> missing;
    for (const auto& message : wanted) {
        const auto found = translated.find({message.context, message.source, message.comment});
        // Done only under exactly the same context, source and comment, and with no blank form.
        // One blank numerus form out of three marks the whole message missing.
        const bool done = found != translated.end() && !found->second.translations.isEmpty() &&
                          std::none_of(found->second.translations.begin(), found->second.translations.end(),
                                       [](const QString& text) { return text.trimmed().isEmpty(); });
        // Missing messages keep the order of `wanted`, which the fixture test's list comparison
        // depends on.
        if (!done) missing.push_back(message);
    }
    return missing;
}

std::optional<QString> translationProblem(const CatalogueMessage& message, int numerusForms) {
    // Unfinished messages give no problem here; untranslated reports them.
    if (message.translations.isEmpty()) return std::nullopt;
    // Checked before placeholders, so two forms against 3 gives "2 numerus forms instead of 3".
    if (message.numerus && message.translations.size() != numerusForms) {
        return QStringLiteral("%1 numerus forms instead of %2").arg(message.translations.size()).arg(numerusForms);
    }
    // Placeholders are compared as sets, so a translation may reorder them but not drop or replace
    // one. "%1 od %3" gives {%1, %3}, which differs from {%1, %2}.
    const auto wanted = placeholders(message.source, message.numerus);
    for (const QString& translation : message.translations) {
        if (translation.trimmed().isEmpty()) continue;  // reported as untranslated
        // Every form keeps %n: Bosnian's "one" form also stands for 21, 31, ...
        if (placeholders(translation, message.numerus) != wanted) return QStringLiteral("placeholders differ in \"%1\"").arg(translation);
    }
    return std::nullopt;
}

}  // namespace tarnovel::testing
