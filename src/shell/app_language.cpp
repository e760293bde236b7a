#include "shell/app_language.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTranslator>

#include <memory>
#include <vector>

namespace tarnovel::AppLanguages {
namespace {

// The folder of the compiled catalogues, built into the program as a resource.
const QString kCatalogueFolder = QStringLiteral(":/i18n");

// Qt ships no Bosnian translation of its own texts; Croatian is the nearest it has.
const QStringList kQtBaseCatalogues{QStringLiteral("qtbase_bs"), QStringLiteral("qtbase_hr")};

// Waits for the process given as $1 to end, then replaces itself by the program $2. The
// values arrive as positional parameters and are never parsed as shell text.
const QString kRelaunchScript =
    QStringLiteral("while /bin/kill -0 \"$1\" 2>/dev/null; do /bin/sleep 0.1; done; exec \"$2\"");

// The primary language of a locale name: "bs-Latn-BA", "hr_HR", "sr@latin" -> "bs", "hr", "sr".
QString primaryLanguage(const QString& uiLanguage) {
    return uiLanguage.section(QRegularExpression(QStringLiteral("[-_@.]")), 0, 0).toLower();
}

bool isBosnianTexts(const QString& primary) {
    // Bosnian, Croatian, Serbian, Montenegrin (and the old common code).
    return primary == u"bs" || primary == u"hr" || primary == u"sr" || primary == u"cnr" || primary == u"sh";
}

}  // namespace

std::string_view rawValue(AppLanguage language) {
    switch (language) {
    case AppLanguage::system: return "system";
    case AppLanguage::english: return "en";
    case AppLanguage::bosnian: return "bs";
    }
    return "system";
}

std::optional<AppLanguage> fromRawValue(std::string_view raw) {
    for (AppLanguage language : all) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

QString label(AppLanguage language) {
    switch (language) {
    case AppLanguage::system: return QCoreApplication::translate("AppLanguage", "System");
    case AppLanguage::english: return QStringLiteral("English");
    case AppLanguage::bosnian: return QStringLiteral("Bosanski");
    }
    return {};
}

AppLanguage stored(const platform::UserDefaults& defaults) {
    const auto text = defaults.text(key);
    return text ? fromRawValue(*text).value_or(AppLanguage::system) : AppLanguage::system;
}

AppLanguage shownLanguage(AppLanguage language, const QStringList& uiLanguages) {
    if (language != AppLanguage::system) return language;
    // The first of the desktop's languages that we have texts for wins, as Qt's own lookup
    // of translations does; English stands for every language we have no texts in.
    for (const QString& uiLanguage : uiLanguages) {
        const QString primary = primaryLanguage(uiLanguage);
        if (isBosnianTexts(primary)) return AppLanguage::bosnian;
        if (primary == u"en") return AppLanguage::english;
    }
    return AppLanguage::english;
}

AppLanguage installTranslators(QCoreApplication& app) {
    const AppLanguage shown =
        shownLanguage(stored(platform::UserDefaults::standard()), QLocale::system().uiLanguages());
    if (shown != AppLanguage::bosnian) return shown;

    QLocale::setDefault(QLocale(QLocale::Bosnian, QLocale::LatinScript, QLocale::BosniaAndHerzegovina));
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    for (const QString& name : kQtBaseCatalogues) {
        auto* translator = new QTranslator(&app);
        // The exact file: a plain load would fall back to shorter names of other languages.
        if (translator->load(QDir(qtFolder).filePath(name + QStringLiteral(".qm")))) {
            app.installTranslator(translator);
            break;
        }
        delete translator;
    }
    // Ours are installed last so that they win where both translate a text.
    const QStringList ours = QDir(kCatalogueFolder).entryList({QStringLiteral("*_bs.qm")}, QDir::Files, QDir::Name);
    for (const QString& file : ours) {
        auto* translator = new QTranslator(&app);
        if (translator->load(file, kCatalogueFolder)) {
            app.installTranslator(translator);
        } else {
            SystemLog::write("[Tarnovel] translation %s could not be loaded", file.toUtf8().constData());
            delete translator;
        }
    }
    return shown;
}

QString translatedFor(AppLanguage shown, const char* context, const char* source) {
    if (shown != AppLanguage::bosnian) return QString::fromUtf8(source);
    // Loaded once, never installed: the running process keeps its own texts.
    static const std::vector<std::unique_ptr<QTranslator>> catalogues = [] {
        std::vector<std::unique_ptr<QTranslator>> loaded;
        const QStringList files = QDir(kCatalogueFolder).entryList({QStringLiteral("*_bs.qm")}, QDir::Files, QDir::Name);
        for (const QString& file : files) {
            auto translator = std::make_unique<QTranslator>();
            if (translator->load(file, kCatalogueFolder)) loaded.push_back(std::move(translator));
        }
        return loaded;
    }();
    for (const auto& catalogue : catalogues) {
        const QString text = catalogue->translate(context, source);
        if (!text.isEmpty()) return text;
    }
    return QString::fromUtf8(source);
}

RelaunchCommand relaunchCommand(qint64 pid, const QString& executable) {
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), kRelaunchScript, QStringLiteral("sh"), QString::number(pid), executable}};
}

void relaunch() {
    const RelaunchCommand command =
        relaunchCommand(QCoreApplication::applicationPid(), QCoreApplication::applicationFilePath());
    QProcess process;
    process.setProgram(command.program);
    process.setArguments(command.arguments);
    // The helper outlives this process and reads nothing.
    process.setStandardInputFile(QProcess::nullDevice());
    qint64 childPid = 0;
    if (!process.startDetached(&childPid)) {
        SystemLog::write("[Tarnovel] relaunch failed: %s", process.errorString().toUtf8().constData());
        return;
    }
    QCoreApplication::quit();
}

}  // namespace tarnovel::AppLanguages
