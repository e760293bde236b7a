#include "platform/autostart/autostart_entry.hpp"
#include "platform/autostart/desktop_entry_exec.hpp"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarnovel::platform {
namespace {

namespace fs = std::filesystem;
using Arguments = std::vector<std::string>;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnovel-autostart-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The Exec value of an entry's text.
std::string execValue(const std::string& text) {
    const auto start = text.find("\nExec=");
    if (start == std::string::npos) return {};
    const auto end = text.find('\n', start + 1);
    return text.substr(start + 6, end - start - 6);
}

// Paths that need each of the quoting rules, and how they are written in the file.
struct QuotingCase {
    const char* name;
    std::string argument;
    std::string keyValue;
};

const std::vector<QuotingCase>& quotingCases() {
    static const std::vector<QuotingCase> cases{
        {"plain", "/usr/bin/tarnovel", "/usr/bin/tarnovel"},
        {"space", "/opt/My Apps/tarnovel", R"("/opt/My Apps/tarnovel")"},
        {"single quote", "/opt/It's Mine/tarnovel", R"("/opt/It's Mine/tarnovel")"},
        // Inside quotes `"` is escaped with a backslash, which the file's string escaping doubles.
        {"double quote", R"(/opt/"q"/tarnovel)", R"("/opt/\\"q\\"/tarnovel")"},
        {"dollar", "/opt/$HOME/tarnovel", R"("/opt/\\$HOME/tarnovel")"},
        {"backtick", "/opt/`id`/tarnovel", R"("/opt/\\`id\\`/tarnovel")"},
        // A literal backslash in a quoted argument takes four.
        {"backslash", R"(/opt/a\b/tarnovel)", R"("/opt/a\\\\b/tarnovel")"},
        {"percent", "/opt/100%/tarnovel", "/opt/100%%/tarnovel"},
        {"percent in quotes", "/opt/100% sure/tarnovel", R"("/opt/100%% sure/tarnovel")"},
        {"reserved characters", "/opt/a;b&c|d>e<f~g*h?i#j(k)/t", R"("/opt/a;b&c|d>e<f~g*h?i#j(k)/t")"},
        {"tab and newline", "/opt/a\tb\nc/t", R"("/opt/a\tb\nc/t")"},
        {"empty", "", R"("")"},
    };
    return cases;
}

TEST(DesktopEntryExec, QuotesEachReservedCharacterByTheEntryRules) {
    for (const auto& c : quotingCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DesktopEntryExec::keyValue({c.argument}), c.keyValue);
        // Read back, alone and among other arguments, it is the same argument.
        EXPECT_EQ(DesktopEntryExec::parseKeyValue(c.keyValue), Arguments{c.argument});
        const Arguments several{"/bin/prog", c.argument, "--flag"};
        EXPECT_EQ(DesktopEntryExec::parseKeyValue(DesktopEntryExec::keyValue(several)), several);
    }
}

TEST(DesktopEntryExec, ReadsFieldCodesAndEscapesAndRefusesMalformedValues) {
    struct Case {
        const char* value;
        std::optional<Arguments> arguments;
    };
    const Case cases[] = {
        {"tarnovel %U", Arguments{"tarnovel"}},
        {"tarnovel --open %f", Arguments{"tarnovel", "--open"}},
        {"tarnovel   two  spaces", Arguments{"tarnovel", "two", "spaces"}},
        {R"(a\sb)", Arguments{"a", "b"}},  // \s is a space of the file's text, so it separates
        {R"("a\sb")", Arguments{"a b"}},
        {R"("say \\"hi\\"")", Arguments{R"(say "hi")"}},
        {"100%%", Arguments{"100%"}},
        {"", Arguments{}},
        {R"("unterminated)", std::nullopt},
        {"a$b", std::nullopt},          // reserved outside quotes
        {"it's", std::nullopt},
        {R"("a\\qb")", std::nullopt},   // only " ` $ \ may be escaped in quotes
        {R"(a\x)", std::nullopt},       // no such string escape
        {R"("%f")", std::nullopt},      // no field codes in quotes
        {"tarnovel %z", std::nullopt},  // no such field code
        {"trailing %", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(DesktopEntryExec::parseKeyValue(c.value), c.arguments);
    }
}

TEST(AutostartEntry, TheStatusFollowsTheFileAndItsKeys) {
    TempFolder folder;
    const fs::path file = folder.path() / "autostart" / "tarnovel.desktop";
    const fs::path program = folder.path() / "bin" / "tarnovel";
    writeFile(program, "#!/bin/sh\n");
    fs::create_symlink(program, folder.path() / "link");
    const fs::path percent = folder.path() / "100%" / "tarnovel";
    AutostartEntry entry(file, program);
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);

    struct Case {
        const char* name;
        std::string text;
        LoginItemStatus status;
        fs::path executable;  // the running program, when not `program`
    };
    const std::string head = "[Desktop Entry]\nType=Application\nName=Tarnovel\nExec=" + program.string() + "\n";
    const std::string noExec = "[Desktop Entry]\nType=Application\nName=Tarnovel\n";
    const Case cases[] = {
        {"ours", AutostartEntry::entryText(program), LoginItemStatus::enabled},
        {"hidden", head + "Hidden=true\n", LoginItemStatus::notRegistered},
        {"hidden with spaces", head + "Hidden = true\r\n", LoginItemStatus::notRegistered},
        {"not hidden", head + "Hidden=false\n", LoginItemStatus::enabled},
        {"switched off", head + "X-GNOME-Autostart-enabled=false\n", LoginItemStatus::notRegistered},
        {"switched on", head + "X-GNOME-Autostart-enabled=true\n", LoginItemStatus::enabled},
        {"key of another group", head + "[Desktop Action quit]\nHidden=true\n", LoginItemStatus::enabled},
        {"comment", head + "#Hidden=true\n", LoginItemStatus::enabled},
        // The program was moved since the entry was written: nothing of ours starts at login.
        {"another program", AutostartEntry::entryText(folder.path() / "old" / "tarnovel"), LoginItemStatus::notRegistered},
        {"through a link", noExec + "Exec=" + (folder.path() / "link").string() + " --quiet\n", LoginItemStatus::enabled},
        {"found on PATH", noExec + "Exec=sh -c true\n", LoginItemStatus::enabled, "/usr/bin/sh"},
        {"not on PATH", noExec + "Exec=tarnovel-nowhere-to-be-found\n", LoginItemStatus::notRegistered},
        {"through env", AutostartEntry::entryText(percent), LoginItemStatus::enabled, percent},
        {"malformed Exec", noExec + "Exec=\"" + program.string() + "\n", LoginItemStatus::notRegistered},
        {"no Exec", noExec, LoginItemStatus::notRegistered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, c.text);
        EXPECT_EQ(AutostartEntry(file, c.executable.empty() ? program : c.executable).status(), c.status);
    }
}

TEST(AutostartEntry, RegisteringWritesTheWholeEntryAndUnregisteringRemovesIt) {
    TempFolder folder;
    const fs::path autostart = folder.path() / "config" / "autostart";
    const fs::path file = autostart / "tarnovel.desktop";
    AutostartEntry entry(file, "/opt/My Apps/tarnovel");

    // Over a hidden entry the user left, the folder not there yet.
    EXPECT_EQ(entry.registerItem(), std::nullopt);
    EXPECT_EQ(entry.status(), LoginItemStatus::enabled);
    const std::string text = readFile(file);
    EXPECT_EQ(text, AutostartEntry::entryText("/opt/My Apps/tarnovel"));
    EXPECT_EQ(execValue(text), R"("/opt/My Apps/tarnovel")");
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Ťarnovel\n"), std::string::npos);
    EXPECT_NE(text.find("\nX-GNOME-Autostart-Delay="), std::string::npos);

    writeFile(file, "[Desktop Entry]\nHidden=true\n");
    EXPECT_EQ(entry.registerItem(), std::nullopt);
    EXPECT_EQ(readFile(file), text);
    // Written in place atomically: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(autostart), fs::directory_iterator()), 1);

    EXPECT_EQ(entry.unregisterItem(), std::nullopt);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);
    // Removing what is not there is no failure.
    EXPECT_EQ(entry.unregisterItem(), std::nullopt);
}

TEST(AutostartEntry, AFolderThatCannotBeWrittenGivesTheFailureAndNoEntry) {
    TempFolder folder;
    // A file where the autostart folder belongs: no one, root included, can write the entry.
    writeFile(folder.path() / "autostart", "not a folder");
    AutostartEntry entry(folder.path() / "autostart" / "tarnovel.desktop", "/usr/bin/tarnovel");
    const auto failure = entry.registerItem();
    ASSERT_TRUE(failure.has_value());
    // The reason in the interface's words (here English), not the C library's message.
    EXPECT_EQ(*failure, "Ťarnovel could not be added to the startup applications: a folder on its path is missing or "
                        "is a file");
    EXPECT_EQ(entry.status(), LoginItemStatus::notRegistered);

    // An entry that is a folder with contents cannot be removed.
    writeFile(folder.path() / "other" / "tarnovel.desktop" / "x", "");
    AutostartEntry stuck(folder.path() / "other" / "tarnovel.desktop", "/usr/bin/tarnovel");
    const auto removal = stuck.unregisterItem();
    ASSERT_TRUE(removal.has_value());
    EXPECT_EQ(*removal, "Ťarnovel could not be removed from the startup applications: a folder is in the way");
}

TEST(AutostartEntry, TheUserFolderFollowsXdgConfigHome) {
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    struct Case {
        std::optional<std::string> value;
        fs::path folder;
    };
    const Case cases[] = {
        {"/tmp/xdg config", "/tmp/xdg config/autostart"},
        {std::nullopt, fs::path(home) / ".config" / "autostart"},
        {"", fs::path(home) / ".config" / "autostart"},
        {"relative/config", fs::path(home) / ".config" / "autostart"},  // not absolute: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.value) {
            ::setenv("XDG_CONFIG_HOME", c.value->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(AutostartEntry::userAutostartFolder(), c.folder);
    }
    if (previous) {
        ::setenv("XDG_CONFIG_HOME", previous->c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// The desktop's own launcher starts the written entry: the program at a path that needs the
// quoting rules runs and sees its own path. With a "%" the entry takes another road, so both.
TEST(AutostartEntry, TheDesktopsLauncherStartsTheProgramAtAnAwkwardPath) {
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is needed";
    for (const char* folderName : {R"(It's "a" $HOME `x` \ dir)", "100% sure; (really)"}) {
        SCOPED_TRACE(folderName);
        TempFolder folder;
        const fs::path program = folder.path() / folderName / "run me";
        const fs::path seen = folder.path() / "seen";
        writeFile(program, "#!/bin/sh\nprintf '%s' \"$0\" > \"$TARNOVEL_SEEN\"\n");
        fs::permissions(program, fs::perms::owner_all);

        const fs::path file = folder.path() / "autostart" / "tarnovel.desktop";
        AutostartEntry entry(file, program);
        ASSERT_EQ(entry.registerItem(), std::nullopt);

        QProcess launcher;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TARNOVEL_SEEN"), QString::fromStdString(seen.string()));
        launcher.setProcessEnvironment(environment);
        launcher.start(gio, {QStringLiteral("launch"), QString::fromStdString(file.string())});
        ASSERT_TRUE(launcher.waitForFinished(30000));
        EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();

        // The program runs detached from the launcher.
        for (int i = 0; i < 300 && readFile(seen).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(readFile(seen), program.string());
    }
}

}  // namespace
}  // namespace tarnovel::platform
