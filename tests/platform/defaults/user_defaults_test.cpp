#include "platform/defaults/user_defaults.hpp"

#include "platform/log/system_log.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace tarnovel::platform {
namespace {

using namespace std::chrono_literals;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "user_defaults_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnovel-defaults-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void writeFile(const std::filesystem::path& file, const std::string& data) {
    std::ofstream(file, std::ios::binary) << data;
}

// Runs `body` in a child process that ends with _exit, so nothing but what the body itself
// wrote to disk survives it (no destructors, no event loop).
void inChildProcess(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
}

TEST(UserDefaults, EveryTypeSurvivesARestartAndReadsAsAbsentUnderAnyOtherType) {
    TempFolder folder;
    const auto file = folder.path() / "sub" / "defaults.json";
    const auto when = UserDefaults::Clock::time_point(std::chrono::microseconds(1'765'000'123'456'789));
    inChildProcess([&] {
        UserDefaults store(file);
        store.setBoolean("flag", false);
        store.setInteger("count", 9'007'199'254'740'993);  // not exact as a double
        store.setNumber("seconds", 2.5);
        store.setNumber("whole", 3.0);
        store.setText("word", "false");
        store.setTextList("list", {"bs"});
        store.setDate("when", when);
        store.synchronize();
    });

    UserDefaults store(file);
    EXPECT_EQ(store.boolean("flag"), false);
    EXPECT_EQ(store.integer("count"), 9'007'199'254'740'993);
    EXPECT_EQ(store.number("seconds"), 2.5);
    EXPECT_EQ(store.number("whole"), 3.0);
    EXPECT_EQ(store.text("word"), "false");
    EXPECT_EQ(store.textList("list"), std::vector<std::string>{"bs"});
    ASSERT_TRUE(store.date("when").has_value());
    EXPECT_LT(std::chrono::abs(*store.date("when") - when), 1ms);

    struct Case {
        const char* key;
        bool asBoolean, asInteger, asNumber, asText, asList, asDate;
    };
    const Case cases[] = {
        {"flag", true, false, false, false, false, false},
        {"count", false, true, true, false, false, false},
        {"seconds", false, false, true, false, false, false},
        {"whole", false, false, true, false, false, false},
        {"word", false, false, false, true, false, false},
        {"list", false, false, false, false, true, false},
        {"when", false, false, false, false, false, true},
        {"missing", false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(store.boolean(c.key).has_value(), c.asBoolean);
        EXPECT_EQ(store.integer(c.key).has_value(), c.asInteger);
        EXPECT_EQ(store.number(c.key).has_value(), c.asNumber);
        EXPECT_EQ(store.text(c.key).has_value(), c.asText);
        EXPECT_EQ(store.textList(c.key).has_value(), c.asList);
        EXPECT_EQ(store.date(c.key).has_value(), c.asDate);
    }
}

TEST(UserDefaults, ValuesOfForeignShapesReadAsAbsentAndAreKept) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    writeFile(file, R"({"mixed":["a",1],"date":{"$date":"x"},"big":18446744073709551615,"one":1,"keep":{"a":1}})");
    {
        UserDefaults store(file);
        EXPECT_FALSE(store.textList("mixed"));
        EXPECT_FALSE(store.date("date"));
        EXPECT_FALSE(store.integer("big"));
        EXPECT_FALSE(store.boolean("one"));
        EXPECT_TRUE(store.contains("keep"));
        store.setText("new", "x");
        ASSERT_TRUE(store.synchronize());
    }
    UserDefaults again(file);
    EXPECT_TRUE(again.contains("keep"));
    EXPECT_TRUE(again.contains("mixed"));
    EXPECT_EQ(again.text("new"), "x");
}

TEST(UserDefaults, DatesBeyondTheClockReadAsAbsent) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    writeFile(file, R"({"far":{"$date":68008000000},"past":{"$date":-1e300},"near":{"$date":1700000000.5}})");
    UserDefaults store(file);
    EXPECT_FALSE(store.date("far"));
    EXPECT_FALSE(store.date("past"));
    ASSERT_TRUE(store.date("near"));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(store.date("near")->time_since_epoch()).count(),
              1700000000500);
}

TEST(UserDefaults, TextThatIsNotUtf8IsRefusedAndNeverWritten) {
    TempFolder folder;
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    UserDefaults store(folder.path() / "defaults.json");
    store.setText("kept", "ćevapčići");
    store.setText("kept", "\xff\xfe");
    store.setText("bad", "a\xc3");
    store.setTextList("list", {"ok", "\xed\xa0\x80"});
    EXPECT_EQ(store.text("kept"), "ćevapčići");
    EXPECT_FALSE(store.contains("bad"));
    EXPECT_FALSE(store.contains("list"));
    EXPECT_EQ(lines.size(), 3u);
    ASSERT_TRUE(store.synchronize());
    EXPECT_EQ(UserDefaults(store.file()).text("kept"), "ćevapčići");
}

TEST(UserDefaults, RemovalAndNonFiniteNumbersLeaveTheKeyAbsent) {
    TempFolder folder;
    UserDefaults store(folder.path() / "defaults.json");
    store.setInteger("a", 1);
    store.remove("a");
    store.setNumber("b", std::nan(""));
    store.setNumber("c", 1.0 / 0.0);
    ASSERT_TRUE(store.synchronize());
    UserDefaults again(store.file());
    for (const char* key : {"a", "b", "c"}) EXPECT_FALSE(again.contains(key)) << key;
}

TEST(UserDefaults, UnforcedWritesReachTheDiskThroughTheEventLoop) {
    application();
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    UserDefaults store(file);
    store.setInteger("diagnostics.session.corrections", 3);
    EXPECT_FALSE(std::filesystem::exists(file));
    QElapsedTimer timer;
    timer.start();
    while (!std::filesystem::exists(file) && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(UserDefaults(file).integer("diagnostics.session.corrections"), 3);
}

TEST(UserDefaults, DestroyingTheStoreSavesWhatWasNotYetSaved) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    { UserDefaults(file).setText("selectedVariant", "ije"); }
    EXPECT_EQ(UserDefaults(file).text("selectedVariant"), "ije");
}

TEST(UserDefaults, ChangesFromAnyThreadAreSignalledOnTheStoresThread) {
    application();
    TempFolder folder;
    UserDefaults store(folder.path() / "defaults.json");
    std::vector<std::pair<QString, QThread*>> seen;
    QObject::connect(&store, &UserDefaults::changed,
                     [&](const QString& key) { seen.emplace_back(key, QThread::currentThread()); });

    store.setBoolean("crashReportingEnabled", true);
    store.setBoolean("crashReportingEnabled", true);  // an equal value is still a write
    std::thread worker([&] { store.setInteger("fromWorker", 1); });
    worker.join();
    store.remove("absent");  // nothing to remove: no signal
    store.remove("fromWorker");
    QElapsedTimer timer;
    timer.start();
    while (seen.size() < 4 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    ASSERT_EQ(seen.size(), 4u);
    for (const auto& [key, thread] : seen) EXPECT_EQ(thread, store.thread()) << key.toStdString();
    EXPECT_EQ(seen[0].first, "crashReportingEnabled");
    EXPECT_EQ(seen[1].first, "crashReportingEnabled");
    // The worker's write is delivered through the event loop, after the main thread's removal.
    EXPECT_EQ(seen[2].first, "fromWorker");
    EXPECT_EQ(seen[3].first, "fromWorker");
}

std::vector<std::filesystem::path> corruptCopies(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> copies;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        if (entry.path().filename().string().starts_with(file.filename().string() + ".corrupt")) {
            copies.push_back(entry.path());
        }
    }
    std::sort(copies.begin(), copies.end());
    return copies;
}

TEST(UserDefaults, AFileItCannotUseIsSetAsideWithEveryEarlierCopyUpToAFew) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    // A document nested this deeply would overflow the stack when copied or printed.
    const std::string deep = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string large = "{\"a\":\"" + std::string(UserDefaults::maxFileBytes, 'x') + "\"}";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::optional<std::string> bytes;  // what the copy holds, for a regular file
    };
    const auto writing = [&](const std::string& bytes) { return [&, bytes] { writeFile(file, bytes); }; };
    const Case cases[] = {
        {"cut short", writing("{\"a\": tru"), "{\"a\": tru"},
        {"not an object", writing("[1, 2]"), "[1, 2]"},
        {"empty", writing(""), ""},
        {"too deep", writing(deep), deep},
        {"larger than the bound", writing(large), large},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, std::nullopt},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", file); }, std::nullopt},
    };
    std::vector<const Case*> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        made.push_back(&c);
        std::vector<std::string> lines;
        SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
        QElapsedTimer timer;
        timer.start();
        UserDefaults store(file);
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_TRUE(store.lostStoredValues());
        EXPECT_FALSE(store.contains("a"));
        store.setBoolean("b", true);
        ASSERT_TRUE(store.synchronize());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("[Tarnovel] defaults not loaded", 0), 0u) << lines[0];
        const UserDefaults reread(file);
        EXPECT_EQ(reread.boolean("b"), true);
        EXPECT_FALSE(reread.lostStoredValues());

        // Every copy so far, newest last, up to the few kept.
        const auto copies = corruptCopies(file);
        ASSERT_EQ(copies.size(), std::min(made.size(), UserDefaults::maxCorruptCopies));
        for (size_t i = 0; i < copies.size(); ++i) {
            const Case& expected = *made[made.size() - copies.size() + i];
            SCOPED_TRACE(copies[i].filename().string() + " of " + expected.name);
            if (expected.bytes) EXPECT_EQ(readFile(copies[i]), *expected.bytes);
            else EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(copies[i])));
        }
        std::filesystem::remove(file);
    }
    EXPECT_FALSE(UserDefaults(folder.path() / "absent.json").lostStoredValues());
}

TEST(UserDefaults, ACopyThatCannotBeNumberedSaysWhy) {
    // The 99th copy of this second (and of the next two, for a slow machine) already made:
    // no number is left, and the log says so rather than some unrelated failure.
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    for (int ahead = 0; ahead < 3; ++ahead) {
        const std::time_t when = std::time(nullptr) + ahead;
        std::tm parts{};
        ::gmtime_r(&when, &parts);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
        writeFile(folder.path() / ("defaults.json.corrupt-" + std::string(stamp) + "-99"), "{");
    }
    writeFile(file, "{\"a\": tru");
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    const UserDefaults store(file);
    EXPECT_TRUE(store.lostStoredValues());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("could not be set aside (" + std::string(std::strerror(EEXIST)) + ")"), std::string::npos)
        << lines[0];
    EXPECT_EQ(readFile(file), "{\"a\": tru");
    EXPECT_EQ(corruptCopies(file).size(), 3u);
}

TEST(UserDefaults, TemporaryFilesOfKilledSavesAreRemovedAndNothingElse) {
    TempFolder folder;
    const auto file = folder.path() / "defaults.json";
    writeFile(file, R"({"kept":true})");
    const auto old = std::filesystem::file_time_type::clock::now() - 1min;
    const auto plant = [&](const std::string& name, bool aged) {
        writeFile(folder.path() / name, "{\"half\": ");
        if (aged) std::filesystem::last_write_time(folder.path() / name, old);
    };
    plant(".defaults-Ab1C2d", true);   // left by a killed save
    plant(".defaults-Ef3G4h", false);  // a save that may be running
    plant(".defaults-Ij5K6l", true);   // locked by a running save
    plant(".defaults-toolong", true);  // not a name of ours
    plant("defaults-Mn7O8p", true);
    writeFile(folder.path() / "elsewhere", "target");
    std::filesystem::create_symlink(folder.path() / "elsewhere", folder.path() / ".defaults-Qr9S0t");
    const int held = ::open((folder.path() / ".defaults-Ij5K6l").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    const UserDefaults store(file);
    EXPECT_EQ(store.boolean("kept"), true);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left.insert(entry.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"defaults.json", ".defaults-Ef3G4h", ".defaults-Ij5K6l", ".defaults-toolong",
                                           "defaults-Mn7O8p", "elsewhere", ".defaults-Qr9S0t"}));
    EXPECT_EQ(readFile(folder.path() / "elsewhere"), "target");
    EXPECT_EQ(lines, std::vector<std::string>{"[Tarnovel] removed .defaults-Ab1C2d, left by a save that did not finish"});
    ::close(held);
}

TEST(UserDefaults, AFailedSaveIsReportedLoggedAndKeepsTheValues) {
    TempFolder folder;
    writeFile(folder.path() / "blocker", "a file where the folder should be");
    std::vector<std::string> lines;
    SystemLog::ScopedSink sink([&](std::string_view line) { lines.emplace_back(line); });
    UserDefaults store(folder.path() / "blocker" / "defaults.json");
    store.setText("k", "v");
    EXPECT_FALSE(store.synchronize());
    EXPECT_EQ(store.text("k"), "v");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[Tarnovel] defaults not saved", 0), 0u) << lines[0];
}

TEST(UserDefaults, TheStandardStoreLivesUnderTheConfigFolderAndCanBeReplaced) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/tarnovel-config", 1);
    EXPECT_EQ(UserDefaults::standardFile(), "/tmp/tarnovel-config/Tarnovel/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    ::setenv("HOME", ::getenv("HOME") ? ::getenv("HOME") : "/root", 1);
    EXPECT_EQ(UserDefaults::standardFile(),
              std::filesystem::path(::getenv("HOME")) / ".config" / "Tarnovel" / "defaults.json");
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");

    TempFolder folder;
    UserDefaults outer(folder.path() / "outer.json"), inner(folder.path() / "inner.json");
    UserDefaults::ScopedStandard useOuter(outer);
    {
        UserDefaults::ScopedStandard useInner(inner);
        EXPECT_EQ(&UserDefaults::standard(), &inner);
    }
    EXPECT_EQ(&UserDefaults::standard(), &outer);
}

}  // namespace
}  // namespace tarnovel::platform
