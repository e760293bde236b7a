#include "shell/app_language.hpp"

#include "platform/defaults/user_defaults.hpp"
#include "platform/log/system_error_text.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

// Failures show texts, not code units.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tarnovel {
namespace {

using platform::UserDefaults;

TEST(AppLanguage, RawValuesAreExactlyTheThreeTexts) {
    for (AppLanguage language : AppLanguages::all) {
        EXPECT_EQ(AppLanguages::fromRawValue(AppLanguages::rawValue(language)), language);
    }
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::system), "system");
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::english), "en");
    EXPECT_EQ(AppLanguages::rawValue(AppLanguage::bosnian), "bs");
    for (const char* other : {"", "EN", "bs ", "bs_BA", "hr", "de", "System"}) {
        EXPECT_EQ(AppLanguages::fromRawValue(other), std::nullopt) << other;
    }
}

TEST(AppLanguage, TheDesktopsLanguagesDecideWhatSystemShows) {
    struct Case {
        AppLanguage chosen;
        QStringList uiLanguages;
        AppLanguage shown;
    };
    const auto system = AppLanguage::system, english = AppLanguage::english, bosnian = AppLanguage::bosnian;
    const Case cases[] = {
        {system, {"bs-Latn-BA", "bs"}, bosnian},
        {system, {"bs_BA"}, bosnian},
        {system, {"hr-HR", "hr"}, bosnian},
        {system, {"sr-Cyrl-RS"}, bosnian},
        {system, {"sr-Latn-ME"}, bosnian},
        {system, {"sr@latin"}, bosnian},
        {system, {"cnr-ME"}, bosnian},  // Montenegrin
        {system, {"en-US", "en"}, english},
        {system, {"de-DE", "de"}, english},
        {system, {"sl-SI", "mk-MK", "ru"}, english},
        {system, {"C"}, english},
        {system, {}, english},
        // The first language we have texts for wins.
        {system, {"de-DE", "hr-HR", "en"}, bosnian},
        {system, {"en-GB", "bs-BA"}, english},
        // A choice of the user stands whatever the desktop says.
        {english, {"bs-BA"}, english},
        {bosnian, {"en-US"}, bosnian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uiLanguages.join(',').toStdString() + " chosen " +
                     std::string(AppLanguages::rawValue(c.chosen)));
        EXPECT_EQ(AppLanguages::shownLanguage(c.chosen, c.uiLanguages), c.shown);
    }
}

// The Bosnian catalogue reaches real widgets: ours for our texts, Qt's own for its buttons;
// "English" and "Bosanski" stay as they are. Screenshots go to $TARNOVEL_SCREENSHOTS.
TEST(AppLanguage, TheBosnianTranslatorsTranslateRealWidgets) {
    static int argc = 1;
    static char name[] = "app-language-test";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());

    struct Case {
        const char* stored;
        AppLanguage shown;
        QString system;
        QString cancel;
        QString size;    // numbers follow the texts' language
        QString reason;  // a system error's reason, never the C library's English
    };
    const Case cases[] = {
        {"en", AppLanguage::english, "System", "Cancel", "818.2 MB", "permission denied"},
        {"bs", AppLanguage::bosnian, "Jezik sistema", "Odustani", "818,2 MB", "pristup nije dozvoljen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        UserDefaults store((std::filesystem::path(folder.path().toStdString()) / c.stored / "defaults.json"));
        UserDefaults::ScopedStandard standard(store);
        store.setText(AppLanguages::key, c.stored);
        EXPECT_EQ(AppLanguages::installTranslators(app), c.shown);

        QWidget window;
        auto* languages = new QComboBox;
        for (AppLanguage language : AppLanguages::all) languages->addItem(AppLanguages::label(language));
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(languages);
        layout->addWidget(buttons);
        window.show();

        EXPECT_EQ(languages->itemText(0), c.system);
        EXPECT_EQ(languages->itemText(1), "English");
        EXPECT_EQ(languages->itemText(2), "Bosanski");
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), c.cancel);
        EXPECT_EQ(QLocale().formattedDataSize(818'151'921, 1, QLocale::DataSizeSIFormat), c.size);
        EXPECT_EQ(SystemErrorText::reason(EACCES), c.reason);

        if (const QByteArray shots = qgetenv("TARNOVEL_SCREENSHOTS"); !shots.isEmpty()) {
            window.grab().save(QString::fromUtf8(shots) + QStringLiteral("/app_language_%1.png").arg(c.stored));
        }
        // The next case starts from no translators.
        for (QTranslator* translator : app.findChildren<QTranslator*>()) delete translator;
    }
    QLocale::setDefault(QLocale::system());
}

// A note about a language chosen but not yet in force is written in that language, whatever
// the running process shows; English is the source text itself.
TEST(AppLanguage, TextsCanBeLookedUpInALanguageNotInForce) {
    static int argc = 1;
    static char name[] = "app-language-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const char* context = "tarnovel::SettingsGeneralTab";
    const char* note = "%1 switches to the new language when it starts again.";
    EXPECT_EQ(AppLanguages::translatedFor(AppLanguage::bosnian, context, note),
              "%1 prelazi na novi jezik pri sljedećem pokretanju.");
    EXPECT_EQ(AppLanguages::translatedFor(AppLanguage::english, context, note), note);
    EXPECT_EQ(AppLanguages::translatedFor(AppLanguage::bosnian, context, "no such text"), "no such text");
    EXPECT_EQ(QCoreApplication::translate(context, note), note) << "nothing was installed";
}

// "System" reads the desktop's language from the environment, as a desktop session sets it.
TEST(AppLanguage, SystemFollowsTheSessionsLocale) {
    qunsetenv("LANGUAGE");
    qunsetenv("LC_ALL");
    qunsetenv("LC_MESSAGES");
    qputenv("LANG", "hr_HR.UTF-8");
    static int argc = 1;
    static char name[] = "app-language-test";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    UserDefaults store(std::filesystem::path(folder.path().toStdString()) / "defaults.json");
    UserDefaults::ScopedStandard standard(store);

    EXPECT_EQ(AppLanguages::installTranslators(app), AppLanguage::bosnian);
    EXPECT_EQ(AppLanguages::label(AppLanguage::system), "Jezik sistema");
    EXPECT_FALSE(store.contains(AppLanguages::key));
}

// The helper waits for the given process to end and only then starts the program, handed
// over as an argument: a path with quotes, "$" and "%" runs as it stands.
TEST(AppLanguage, TheRelaunchHelperStartsTheProgramOnlyAfterTheProcessHasEnded) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::filesystem::path root = folder.path().toStdString();
    const std::filesystem::path program = root / R"(It's "mine" $HOME 100% `x`)" / "tarnovel";
    const std::filesystem::path marker = root / "started";
    std::filesystem::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << marker.string() << "'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);

    QProcess running;  // stands for this copy of the application
    running.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(running.waitForStarted());

    const auto command = AppLanguages::relaunchCommand(running.processId(), QString::fromStdString(program.string()));
    EXPECT_EQ(command.program, "/bin/sh");
    QProcess helper;
    helper.start(command.program, command.arguments);
    ASSERT_TRUE(helper.waitForStarted());

    // While the process lives, the helper keeps waiting.
    EXPECT_FALSE(helper.waitForFinished(700));
    EXPECT_FALSE(std::filesystem::exists(marker));

    running.kill();
    running.waitForFinished();
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    std::ifstream in(marker);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, program.string());
}

}  // namespace
}  // namespace tarnovel
