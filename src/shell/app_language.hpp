#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

class QCoreApplication;

namespace tarnovel {

namespace platform {
class UserDefaults;
}

// The interface language the user chose. Outside the program a choice is its raw value.
enum class AppLanguage { system, english, bosnian };

namespace AppLanguages {

// Every choice, in the order they are offered.
inline constexpr std::array<AppLanguage, 3> all{AppLanguage::system, AppLanguage::english,
                                                AppLanguage::bosnian};

// "system", "en" or "bs".
std::string_view rawValue(AppLanguage language);
// None for any text that is not exactly a raw value.
std::optional<AppLanguage> fromRawValue(std::string_view raw);
// "System" in the interface language; "English" and "Bosanski" as they stand.
QString label(AppLanguage language);

// The user-defaults key of the choice.
inline constexpr const char* key = "appLanguage";
// The stored choice; system when none is stored or the stored value is not a raw value.
AppLanguage stored(const platform::UserDefaults& defaults);

// The texts a choice shows: english or bosnian. System follows the desktop's languages
// (QLocale::uiLanguages order, first match wins): Bosnian, Croatian, Serbian and Montenegrin
// get the Bosnian texts, anything else English.
AppLanguage shownLanguage(AppLanguage language, const QStringList& uiLanguages);

// Installs the translators of the stored choice (ours and Qt's own for its standard texts)
// into `app`. main() calls it once, after the application object exists and before any
// window; the language of a running process never changes afterwards. Returns the
// language shown.
// With the Bosnian texts the default locale becomes Bosnian as well, so that numbers read
// "818,2 MB"; otherwise the desktop's locale stays.
AppLanguage installTranslators(QCoreApplication& app);

// `source` (a text of `context`) in the texts of `shown`, whatever the running process shows:
// for a note about a language chosen but not yet in force. English gives `source` itself.
QString translatedFor(AppLanguage shown, const char* context, const char* source);

// The program and arguments that wait until process `pid` has ended and then start
// `executable`: a fixed shell script given the two values as its positional parameters, so
// no value is ever read as shell text.
struct RelaunchCommand {
    QString program;
    QStringList arguments;
};
RelaunchCommand relaunchCommand(qint64 pid, const QString& executable);

// Starts a new copy of the running executable once this process has ended, then quits the
// application normally. If the helper cannot be started, logs it and keeps running.
void relaunch();

}  // namespace AppLanguages
}  // namespace tarnovel
