#include "desktop/thunderbird.hpp"

#include "desktop/desktop_testing.hpp"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace tarnovel::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto subject = "Tarnovel";

// The profile's preferences. The command line's -compose opens a window only where there is
// a default account, which Local Folders cannot be: the identity belongs to a POP3 account
// whose mail goes to Local Folders and which never logs in (its server, should anything try,
// is a closed port on the loopback). Drafts go to Local Folders; nothing is fetched, checked
// or offered at the first start, and no name is looked up (every other server is the closed
// port too).
constexpr auto preferences = R"(user_pref("mail.accountmanager.accounts", "account2,account1");
user_pref("mail.accountmanager.defaultaccount", "account2");
user_pref("mail.accountmanager.localfoldersserver", "server1");
user_pref("mail.account.account1.server", "server1");
user_pref("mail.server.server1.type", "none");
user_pref("mail.server.server1.hostname", "Local Folders");
user_pref("mail.server.server1.name", "Local Folders");
user_pref("mail.server.server1.userName", "nobody");
user_pref("mail.server.server1.directory-rel", "[ProfD]Mail/Local Folders");
user_pref("mail.account.account2.server", "server2");
user_pref("mail.account.account2.identities", "id1");
user_pref("mail.server.server2.type", "pop3");
user_pref("mail.server.server2.hostname", "127.0.0.1");
user_pref("mail.server.server2.port", 9);
user_pref("mail.server.server2.userName", "tarnovel");
user_pref("mail.server.server2.name", "Tarnovel");
user_pref("mail.server.server2.deferred_to_account", "account1");
user_pref("mail.server.server2.login_at_startup", false);
user_pref("mail.server.server2.check_new_mail", false);
user_pref("mail.server.server2.download_on_biff", false);
user_pref("mail.server.server2.directory-rel", "[ProfD]Mail/tarnovel");
user_pref("mail.identity.id1.fullName", "Tarnovel");
user_pref("mail.identity.id1.useremail", "tarnovel@example.org");
user_pref("mail.identity.id1.compose_html", true);
user_pref("mail.identity.id1.draft_folder", "mailbox://nobody@Local%20Folders/Drafts");
user_pref("mail.identity.id1.drafts_folder_picker_mode", "0");
user_pref("mail.identity.id1.fcc", false);
user_pref("mail.provider.suppress_dialog_on_startup", true);
user_pref("mail.shell.checkDefaultClient", false);
user_pref("mailnews.start_page.enabled", false);
user_pref("mail.rights.version", 1);
user_pref("mail.spellcheck.inline", false);
user_pref("mail.compose.autosave", false);
user_pref("mail.winsearch.firstRunDone", true);
user_pref("mail.spotlight.firstRunDone", true);
user_pref("app.update.enabled", false);
user_pref("app.update.auto", false);
user_pref("extensions.update.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("services.settings.server", "http://127.0.0.1:9/v1");
user_pref("network.dns.disablePrefetch", true);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.proxy.type", 1);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 9);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 9);
)";

bool write(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Whether the message's headers say its body is HTML written as it is: Thunderbird writes a
// UTF-8 body in 8 bits (in 7 while it is ASCII), not quoted-printable or base64.
bool plainHtml(const QByteArray& headers) {
    static const auto header = [](const char* pattern) {
        return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
    };
    static const QRegularExpression type = header(R"(^content-type:\s*text/html)");
    static const QRegularExpression encoding = header(R"(^content-transfer-encoding:\s*(\S+))");
    const QString text = QString::fromLatin1(headers);
    const QString transfer = encoding.match(text).captured(1).toLower();
    return text.contains(type) && (transfer.isEmpty() || transfer == "7bit" || transfer == "8bit");
}

}  // namespace

Thunderbird::Thunderbird(const QByteArray& body) {
    const QString profile = home_.filePath("profile");
    if (!QDir().mkpath(profile) || !write(profile + "/user.js", preferences)) return;
    const QString message = home_.filePath("body.html");
    if (!write(message, body)) return;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_.path());
    environment.insert("MOZ_CRASHREPORTER_DISABLE", "1");
    // Only then is the settings server of the preferences (a closed port on the loopback)
    // taken instead of the built-in one, whose name would be looked up.
    environment.insert("MOZ_REMOTE_SETTINGS_DEVTOOLS", "1");
    process_.setProcessEnvironment(environment);
    // Its chatter (no system bus, no network) is of no interest.
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    // The body comes from a file: a body given inline ends at its first comma.
    process_.start("thunderbird", {"-profile", profile, "-no-remote", "-compose",
                                   QString("format=html,to=tarnovel@example.org,subject=%1,message=%2").arg(subject, message)});
    if (!process_.waitForStarted(10000)) return;
    const QString title = QString("Write: %1 - Thunderbird").arg(subject);
    pumpUntil([&] {
        window_ = output("xdotool", {"search", "--onlyvisible", "--name", "^" + QRegularExpression::escape(title) + "$"})
                      .section('\n', 0, 0);
        return !window_.isEmpty();
    }, 60s);
}

Thunderbird::~Thunderbird() { stopWithHelpers(process_); }

QString Thunderbird::draftsPath() const { return home_.filePath("profile/Mail/Local Folders/Drafts"); }

std::optional<QString> Thunderbird::save() {
    const qint64 before = QFileInfo(draftsPath()).size();
    if (xdotool({"windowactivate", "--sync", window_}) != 0) return std::nullopt;
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    std::optional<QString> markup;
    pumpUntil(
        [&] {
            if (QFileInfo(draftsPath()).size() == before) return false;
            QFile file(draftsPath());
            if (!file.open(QIODevice::ReadOnly)) return false;
            // Appended in one go: the draft is there once its body has ended.
            markup = bodyMarkup(file.readAll());
            return markup.has_value();
        },
        20s);
    if (!markup) return std::nullopt;
    // The editor is read-only until the save has finished, a moment after the draft is
    // written (within 100 ms here), and keys pressed before then are lost: the save is taken
    // as finished once the folder and its index have not changed for half a second.
    auto state = [&] {
        const QFileInfo mbox(draftsPath()), index(draftsPath() + ".msf");
        return std::pair(mbox.size(), index.lastModified());
    };
    auto last = state();
    QElapsedTimer quiet;
    quiet.start();
    pumpUntil(
        [&] {
            if (const auto now = state(); now != last) {
                last = now;
                quiet.restart();
            }
            return quiet.elapsed() >= 500;
        },
        5s);
    return markup;
}

std::optional<QString> Thunderbird::bodyMarkup(const QByteArray& mbox) {
    QByteArray text = mbox;
    text.replace("\r\n", "\n");
    // Each message begins with a "From " line of its own.
    const qsizetype from = text.startsWith("From ") ? text.lastIndexOf("\nFrom ") : -1;
    const QByteArray last = from < 0 ? text : text.mid(from + 1);
    const qsizetype blank = last.indexOf("\n\n");
    if (blank < 0) return std::nullopt;
    if (!plainHtml(last.left(blank))) return std::nullopt;
    const QString html = QString::fromUtf8(last.mid(blank + 2));
    static const QRegularExpression inside(R"(<body[^>]*>(.*)</body>)", QRegularExpression::DotMatchesEverythingOption |
                                                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = inside.match(html);
    if (!match.hasMatch()) return std::nullopt;
    static const QRegularExpression space(R"(\s+)");
    static const QRegularExpression blockTag(R"(\s*(</?(?:p|div|br)\b[^>]*>)\s*)",
                                             QRegularExpression::CaseInsensitiveOption);
    return match.captured(1).replace(space, " ").replace(blockTag, "\\1").trimmed();
}

}  // namespace tarnovel::testing
