/*
 * Tests the Bosnian catalogues against the sources. lupdate is run over src/ into a scratch .ts
 * file, and every text it finds must have a finished translation in one of the committed *_bs.ts
 * files; committedCatalogue merges those files into one map. A second test checks each committed
 * translation for placeholder and numerus-form problems. A third writes a small catalogue with one
 * fault of each kind, to show both checks report them. Each test gathers its failures into one
 * list, so a single run names every broken text.
 */
#include "translation_catalogue.hpp"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace tarnovel::testing {
namespace {

// TARNOVEL_SOURCE_DIR must expand to a string literal, because it is joined to the folder by
// literal concatenation.
const QString kCatalogueFolder = QStringLiteral(TARNOVEL_SOURCE_DIR "/resources/translations");
// Bosnian counts have three forms: 1, 21, ... / 2-4, 22-24, ... / the rest.
constexpr int kBosnianNumerusForms = 3;

std::map<MessageKey, CatalogueMessage> committedCatalogue() {
    std::map<MessageKey, CatalogueMessage> all;
    const QDir folder(kCatalogueFolder);
    // Files are read in name order. When two files both hold a finished translation for one key,
    // the first by name is kept.
    for (const QString& file : folder.entryList({QStringLiteral("*_bs.ts")}, QDir::Files, QDir::Name)) {
        const auto messages = readCatalogue(folder.filePath(file));
        EXPECT_TRUE(messages.has_value()) << file.toStdString() << " cannot be read";
        // An unreadable file fails the test but does not stop the other files being merged.
        if (!messages) continue;
        for (const auto& message : *messages) {
            // operator[] inserts an empty message for a new key, which the check below then
            // replaces.
            auto& kept = all[{message.context, message.source, message.comment}];
            // The same text in two folders' files: a finished one counts.
            if (kept.translations.isEmpty()) kept = message;
        }
    }
    return all;
}

// Every text the sources pass through the translation functions, as lupdate finds them.
std::vector<CatalogueMessage> sourceTexts(const QTemporaryDir& scratch) {
    const QString ts = scratch.filePath(QStringLiteral("all_bs.ts"));
    QProcess lupdate;
    // -locations none keeps source positions out of the file, and -I lets lupdate resolve includes
    // under src. The language flags make the scratch file a Bosnian catalogue like the committed
    // ones.
    lupdate.start(QStringLiteral(TARNOVEL_LUPDATE),
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   QStringLiteral("-source-language"), QStringLiteral("en"), QStringLiteral("-target-language"),
                   QStringLiteral("bs"), QStringLiteral("-extensions"), QStringLiteral("cpp,hpp,h"),
                   QStringLiteral("-I"), QStringLiteral(TARNOVEL_SOURCE_DIR "/src"),
                   QStringLiteral(TARNOVEL_SOURCE_DIR "/src"), QStringLiteral("-ts"), ts});
    // Waits at most 300000 ms for lupdate to finish.
    EXPECT_TRUE(lupdate.waitForFinished(300000));
    EXPECT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
    auto messages = readCatalogue(ts);
    EXPECT_TRUE(messages.has_value()) << "lupdate wrote no readable catalogue";
    // On failure the list is empty, so the caller's ASSERT_FALSE stops the test.
    return messages.value_or(std::vector<CatalogueMessage>{});
}

TEST(TranslationCatalogue, EveryTextOfTheSourcesHasAFinishedBosnianTranslation) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const auto texts = sourceTexts(scratch);
    // Without this check, a failed lupdate run would leave nothing to look up, and the test would
    // pass.
    ASSERT_FALSE(texts.empty()) << "lupdate found no texts in src/";

    std::string list;
    // Each missing text becomes one indented line of the failure message.
    for (const auto& message : untranslated(texts, committedCatalogue())) {
        list += "  " + message.name().toStdString() + "\n";
    }
    EXPECT_TRUE(list.empty()) << "texts without a finished Bosnian translation (run "
                                 "tools/translations/update.sh FOLDER and translate them):\n"
                              << list;

    // The names of the interface languages stand as they are in every language.
    for (const auto& message : texts) {
        // These sources must not reach the translation functions at all, since the check is that
        // lupdate never finds them.
        EXPECT_TRUE(message.source != u"English" && message.source != u"Bosanski")
            << message.name().toStdString() << " must not be translated";
    }
}

TEST(TranslationCatalogue, FinishedTranslationsKeepTheirPlaceholdersAndBosnianCountForms) {
    std::string list;
    for (const auto& [key, message] : committedCatalogue()) {
        // Messages without a finished translation return no problem here; the first test reports
        // them.
        if (const auto problem = translationProblem(message, kBosnianNumerusForms)) {
            list += "  " + message.name().toStdString() + ": " + problem->toStdString() + "\n";
        }
    }
    EXPECT_TRUE(list.empty()) << list;
}

// The checks above catch what they are for: a small catalogue with one fault of each kind.
TEST(TranslationCatalogue, TheChecksFindEachKindOfMissingOrBrokenTranslation) {
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QString path = scratch.filePath(QStringLiteral("fixture_bs.ts"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="bs" sourcelanguage="en">
<context>
    <name>Ctx</name>
    <message><source>Done</source><translation>Gotovo</translation></message>
    <message><source>Open</source><translation type="unfinished"></translation></message>
    <message><source>Guessed</source><translation type="unfinished">Nagađano</translation></message>
    <message><source>Empty</source><translation></translation></message>
    <message><source>Gone</source><translation type="vanished">Nestalo</translation></message>
    <message><source>%1 of %2</source><translation>%1 od %3</translation></message>
    <message><source>Save</source><comment>verb</comment><translation>Sačuvaj</translation></message>
    <message numerus="yes"><source>%n file(s)</source><translation>
        <numerusform>%n datoteka</numerusform><numerusform>%n datoteke</numerusform><numerusform>%n datoteka</numerusform>
    </translation></message>
    <message numerus="yes"><source>%n word(s)</source><translation>
        <numerusform>%n riječ</numerusform><numerusform></numerusform><numerusform>%n riječi</numerusform>
    </translation></message>
    <message numerus="yes"><source>%n day(s)</source><translation>
        <numerusform>%n dan</numerusform><numerusform>%n dana</numerusform>
    </translation></message>
</context>
<context>
    <name>Other</name>
    <message><source>Done</source><translation type="unfinished"></translation></message>
</context>
</TS>
)");
    // Closed before reading, so the whole fixture is written to disk.
    file.close();
    const auto messages = readCatalogue(path);
    ASSERT_TRUE(messages.has_value());
    // Ten messages in Ctx and one in Other. The vanished message is still read; only its text is
    // dropped.
    ASSERT_EQ(messages->size(), 11u);
    std::map<MessageKey, CatalogueMessage> translated;
    // The two "Done" messages differ in context, so both keys exist.
    for (const auto& message : *messages) translated[{message.context, message.source, message.comment}] = message;

    QStringList missing;
    for (const auto& message : untranslated(*messages, translated)) missing << message.name();
    // The six cases are: Open is unfinished and empty, Guessed is unfinished with text, Empty is
    // finished but blank, Gone is vanished, "%n word(s)" has a blank middle form, and Other's
    // "Done" is unfinished under a second context. "%n day(s)" has no blank form, so it counts as
    // translated here.
    EXPECT_EQ(missing, (QStringList{"Ctx: \"Open\"", "Ctx: \"Guessed\"", "Ctx: \"Empty\"", "Ctx: \"Gone\"",
                                    "Ctx: \"%n word(s)\"", "Other: \"Done\""}));

    // A text the catalogue does not hold at all, or holds only under another comment.
    const std::vector<CatalogueMessage> wanted{{"Ctx", "New", "", false, {}}, {"Ctx", "Save", "noun", false, {}}};
    // "New" is absent, and "Save" exists only under the comment "verb", so the key with "noun"
    // does not match.
    EXPECT_EQ(untranslated(wanted, translated).size(), 2u);

    QStringList broken;
    for (const auto& message : *messages) {
        if (translationProblem(message, 3)) broken << message.source;
    }
    // "%1 of %2" replaces %2 with %3, and "%n day(s)" has two forms instead of 3. "%n word(s)" is
    // not listed: its blank form is skipped and the other two keep %n.
    EXPECT_EQ(broken, (QStringList{"%1 of %2", "%n day(s)"}));
}

}  // namespace
}  // namespace tarnovel::testing
