#pragma once

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

// Reading Qt Linguist catalogues, for the tests that check the Bosnian one.
namespace tarnovel::testing {

struct CatalogueMessage {
    QString context;
    QString source;
    QString comment;
    bool numerus = false;
    // Empty when the translation is unfinished, vanished or obsolete.
    QStringList translations;

    // "Context: source" (and the comment) for failure lists.
    QString name() const;
};

using MessageKey = std::tuple<QString, QString, QString>;  // context, source, comment

// The messages of a .ts file; none when it cannot be read or parsed.
std::optional<std::vector<CatalogueMessage>> readCatalogue(const QString& path);

// Every message of `wanted` that has no finished translation in `translated`: missing,
// unfinished, or with an empty text or numerus form.
std::vector<CatalogueMessage> untranslated(const std::vector<CatalogueMessage>& wanted,
                                           const std::map<MessageKey, CatalogueMessage>& translated);

// Problems of a finished translation: placeholders (%1.., and %n for counts) other than the
// source's, or a count of numerus forms other than `numerusForms`.
std::optional<QString> translationProblem(const CatalogueMessage& message, int numerusForms);

}  // namespace tarnovel::testing
