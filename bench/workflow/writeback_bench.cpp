// A correction as the user waits for it: from the moment the shortcut's keys are let go to the
// moment the field holds the corrected paragraph, in a GTK entry, a GTK multi-line view, a
// Qt line edit and a Chromium textarea (on a local page, no network). Beside each median stand the medians of the capture alone, the correction
// alone and the write-back alone, measured in the same run on the same field; the ratio is
// the whole against the sum of those three, and the rest is what the shortcut's path adds
// (the key grab's delivery, the wait for the released modifiers, the event loop's turns).
//
//   writeback_bench [--quick] [--repeats N]
//
// Runs on a desktop of its own (tests/desktop/desktop_bench.sh): the correction runs in this
// process as the application runs it, with the build's resources; the fields are other
// processes. --quick does one repeat of each, as a smoke run.
#include "app/qt_main_executor.hpp"
#include "desktop/browser.hpp"
#include "desktop/desktop_testing.hpp"
#include "engine/app_resources.hpp"
#include "engine/corrector_registry.hpp"
#include "models/model_store.hpp"
#include "models/model_store_feed.hpp"
#include "platform/a11y/active_window.hpp"
#include "platform/clipboard/bounded_clipboard.hpp"
#include "platform/log/system_log.hpp"
#include "platform/x11/x11_connection.hpp"
#include "workflow/correction_coordinator.hpp"
#include "workflow/hot_key_manager.hpp"
#include "workflow/pasteboard_snapshot.hpp"
#include "workflow/text_capture_service.hpp"
#include "workflow/text_replacement_service.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tarnovel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One paragraph of news text with its diacritics stripped (about 450 characters).
const QString kParagraph = QStringLiteral(
    "Kosovo ozbiljno analizira proces privatizacije u svjetlu ucestalih prituzbi. Feronikel je "
    "privatiziran prije pet godina i jos uvijek posluje, ali u ozracju zabrinutosti za sigurnost "
    "radnika. Sindikat trazi da se ugovori preispitaju, a vlada kaze da ce odluku donijeti do kraja "
    "mjeseca. Zene koje rade u tvornici kazu da su place male i da cesto kasne, dok uprava tvrdi da "
    "je poslovanje stabilno i da ce se broj zaposlenih povecati sljedece godine.");
const QString kUserClipboard = QStringLiteral("what the user had copied");

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
}

bool setAccessibilityBus(bool enabled) {
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set");
    call << QString("org.a11y.Status") << QString("IsEnabled") << QVariant::fromValue(QDBusVariant(enabled));
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}

// A field in another process: its text, and a way to put a text in it selected whole.
class Field {
public:
    virtual ~Field() = default;
    virtual const char* name() const = 0;
    virtual bool ready() const = 0;
    // Puts `text` in the field, selects all of it and makes its window the active one.
    virtual bool prepare(const QString& text) = 0;
    virtual QString text() = 0;
    virtual unsigned long window() const = 0;

protected:
    static bool active(unsigned long window) {
        return pumpUntil([&] { return platform::activeWindowId(platform::X11Connection::shared()) == window; }, 5s);
    }
};

class GtkField final : public Field {
public:
    GtkField(const char* name, const QString& kind) : name_(name) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { read(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {QStringLiteral(TARNOVEL_BENCH_DIR "/gtk_field.py"), kind});
        pumpUntil([&] { return window_ != 0; }, 15s);
    }
    ~GtkField() override {
        process_.kill();
        process_.waitForFinished(2000);
    }
    const char* name() const override { return name_; }
    bool ready() const override { return window_ != 0; }
    bool prepare(const QString& text) override {
        set_ = false;
        process_.write("set " + text.toUtf8().toBase64() + "\n");
        if (!pumpUntil([&] { return set_; }, 5s)) return false;
        text_ = text;
        return active(window_);
    }
    QString text() override { return text_; }
    unsigned long window() const override { return window_; }

private:
    void read() {
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("ready ")) window_ = line.mid(6).toULong();
            if (line == "set") set_ = true;
            if (line.startsWith("text ")) text_ = QString::fromUtf8(QByteArray::fromBase64(line.mid(5)));
            if (line == "text") text_.clear();
        }
    }

    const char* name_;
    QProcess process_;
    unsigned long window_ = 0;
    bool set_ = false;
    QString text_;
};

class QtLineField final : public Field {
public:
    QtLineField() {
        if (target_.ready()) window_ = target_.state().value("window").toString().toULong();
    }
    const char* name() const override { return "Qt line edit"; }
    bool ready() const override { return window_ != 0; }
    bool prepare(const QString& text) override {
        return target_.prepareLine(text, 0, static_cast<int>(text.size())) && active(window_);
    }
    QString text() override { return target_.state().value("line").toString(); }
    unsigned long window() const override { return window_; }

private:
    testing::TargetApp target_;
    unsigned long window_ = 0;
};

// The textarea of the browser fields page in Chromium. The page is given its text when the
// browser starts, so the field holds only that one. Its value is read from what the page
// says on its console, which the browser logs at once: the window's title shows it only
// about 200 ms later.
class ChromiumField final : public Field {
public:
    explicit ChromiumField(const QString& text)
        : given_(text),
          browser_("chromium", testing::Browser::chromiumArguments() << "--enable-logging=stderr", {}, {}, text) {
        if (!browser_.window().isEmpty()) window_ = browser_.window().toULong();
    }
    const char* name() const override { return "Chromium textarea"; }
    bool ready() const override { return window_ != 0; }
    bool prepare(const QString& text) override {
        if (text != given_ || !browser_.prepare("6", "area") || !active(window_)) return false;
        // The last repeat's text must not pass for this one's.
        if (!testing::pumpUntil([&] { return browser_.said() == "ready area"; }, 5s)) return false;
        // The browser tells the accessibility bus of the focus after the page has moved it; a
        // user's press comes later than that.
        testing::pumpFor(300ms);
        return true;
    }
    QString text() override {
        const QString& said = browser_.said();
        return said.startsWith(kPrefix) ? said.mid(kPrefix.size()) : QString();
    }
    unsigned long window() const override { return window_; }

private:
    inline static const QString kPrefix = QStringLiteral("area=");
    QString given_;
    testing::Browser browser_;
    unsigned long window_ = 0;
};

// Presses and lets go of Ctrl+Alt+Super+B as a user would (a short hold), from a connection
// of its own; returns the moment the release has reached the server.
Clock::time_point pressShortcut(Display* display) {
    const KeySym keys[] = {XK_Control_L, XK_Alt_L, XK_Super_L, XK_b};
    for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(40ms);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XSync(display, False);
    return Clock::now();
}

// The clipboard is the user's again (the write-back has put it back).
bool clipboardIsTheUsers() {
    return pumpUntil([] { return QGuiApplication::clipboard()->text() == kUserClipboard; }, 3s);
}

// A text of `characters` from the dictionary's forms without diacritics, most frequent first
// and each used once: more distinct words than real text of that length has, so every word
// costs its lookups.
QString distinctWords(int characters) {
    sqlite3* db = nullptr;
    QString text;
    if (sqlite3_open_v2(TARNOVEL_RESOURCE_DIR "/dict_ije.sqlite", &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT DISTINCT stripped_form FROM forms ORDER BY frequency DESC", -1, &statement, nullptr);
        while (text.size() < characters && statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
            text += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            text += text.size() % 97 < 8 ? QStringLiteral(". ") : QStringLiteral(" ");
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    text.truncate(characters);
    return text;
}

struct Timings {
    std::vector<double> whole, capture, correction, writeBack;
};

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int repeats = 15;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: writeback_bench [--quick] [--repeats N]\n");
            return 2;
        }
    }
    if (quick) repeats = 1;

    // A home of its own: the shortcut's and the store's settings go there.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.filePath(name).toUtf8());
    QApplication application(argc, argv);
    if (!setAccessibilityBus(true)) {
        std::fprintf(stderr, "writeback_bench: no accessibility bus (run it under tests/desktop/desktop_bench.sh)\n");
        return 1;
    }
    AppResources::setDirectory(TARNOVEL_RESOURCE_DIR);
    std::vector<std::string> log;
    SystemLog::ScopedSink sink([&](std::string_view line) { log.emplace_back(line); });

    // The correction as the application wires it, without a language model.
    ModelStore store;
    QtMainExecutor executor;
    CorrectionPipeline::Environment pipelineEnvironment;
    pipelineEnvironment.executor = &executor;
    pipelineEnvironment.reportTimeout = [](std::size_t, std::size_t, double, double) {};
    CorrectorRegistry registry(std::make_shared<ModelStoreFeed>(store), pipelineEnvironment);
    CorrectionCoordinator::Environment environment =
        CorrectionCoordinator::Environment::desktop(registry, store, pipelineEnvironment);
    environment.selectedVariant = [] { return BCSVariant::ijekavica; };
    environment.modelDownloadConfigured = false;
    environment.openOnboarding = [] {};
    environment.openReport = [] {};
    environment.remember = [](CorrectionRecord) {};
    const auto correct = environment.pipeline(BCSVariant::ijekavica, false);
    AppState state;
    CorrectionCoordinator coordinator(state, std::move(environment), std::make_unique<CorrectionIndicator>());
    HotKeyManager hotKeys;
    hotKeys.onTrigger = [&] { coordinator.trigger(); };

    // The correction alone, on this thread as a run does it; it also gives the expected text.
    auto correctText = [&](const QString& text, QString& out) {
        std::optional<CorrectionResult> result;
        std::stop_source stop;
        const auto started = Clock::now();
        correct(text.toStdString(), stop.get_token(), [](const std::string&) {}, nullptr,
                [&](CorrectionResult r) { result = std::move(r); });
        pumpUntil([&] { return result.has_value(); }, 30s);
        const auto took = Clock::now() - started;
        out = result ? QString::fromStdString(result->corrected) : QString();
        return ms(took);
    };
    auto correctOnce = [&](QString& out) { return correctText(kParagraph, out); };
    QString corrected;
    correctOnce(corrected);  // the first opens the databases: not what a run in a warm application pays
    if (corrected.isEmpty() || corrected == kParagraph) {
        std::fprintf(stderr, "writeback_bench: the correction gave nothing to write back\n");
        return 1;
    }

    Display* keys = XOpenDisplay(nullptr);
    if (keys == nullptr) {
        std::fprintf(stderr, "writeback_bench: no X display\n");
        return 1;
    }
    // The user's clipboard belongs to another program, as it does when the user copied there.
    auto userCopies = [] {
        QProcess::execute("sh", {"-c", "printf '%s' \"$1\" | xclip -selection clipboard -i", "sh", kUserClipboard});
        pumpUntil([] { return QGuiApplication::clipboard()->text() == kUserClipboard; }, 3s);
    };
    TextCaptureService capture;
    TextReplacementService replacement;

    std::vector<std::unique_ptr<Field>> fields;
    fields.push_back(std::make_unique<GtkField>("GTK entry", "entry"));
    fields.push_back(std::make_unique<GtkField>("GTK text view", "view"));
    fields.push_back(std::make_unique<QtLineField>());
    fields.push_back(std::make_unique<ChromiumField>(kParagraph));

    std::printf("correction of a %lld-character paragraph, %d repeat%s per field; medians in ms\n",
                static_cast<long long>(kParagraph.size()), repeats, repeats == 1 ? "" : "s");
    std::printf("%-18s %9s %9s %11s %11s %7s %7s\n", "field", "whole", "capture", "correction", "write-back",
                "rest", "ratio");
    int failures = 0;
    for (const auto& field : fields) {
        if (!field->ready()) {
            std::printf("%-18s did not start\n", field->name());
            ++failures;
            continue;
        }
        Timings t;
        // A field that cannot be made ready is a failure too, not a line left out.
        auto prepare = [&] {
            if (field->prepare(kParagraph)) return true;
            std::printf("%-18s could not be given the paragraph selected and the focus\n", field->name());
            ++failures;
            return false;
        };
        for (int repeat = 0; repeat < repeats; ++repeat) {
            userCopies();

            // The whole: the shortcut let go -> the field holds the corrected text.
            if (!prepare()) break;
            const auto released = pressShortcut(keys);
            if (!pumpUntil([&] { return field->text() == corrected; }, 10s)) {
                std::printf("%-18s not replaced (holds %lld chars)\n", field->name(),
                            static_cast<long long>(field->text().size()));
                ++failures;
                break;
            }
            t.whole.push_back(ms(Clock::now() - released));
            pumpUntil([&] { return !coordinator.isRunning(); }, 5s);
            clipboardIsTheUsers();

            // The capture alone (the clipboard back where a copy took it).
            if (!prepare()) break;
            auto started = Clock::now();
            CaptureResult captured = capture.captureSelectedText();
            t.capture.push_back(ms(Clock::now() - started));
            const auto* selection = std::get_if<CapturedSelection>(&captured);
            if (selection != nullptr && selection->pasteboardSnapshot)
                PasteboardSnapshot::restore(*selection->pasteboardSnapshot, platform::BoundedClipboard::general());
            // A capture that failed fast would pass for a fast one.
            if (selection == nullptr || selection->text != kParagraph) {
                std::printf("%-18s the capture alone did not read the paragraph\n", field->name());
                ++failures;
                break;
            }

            // The correction alone.
            QString again;
            t.correction.push_back(correctOnce(again));

            // The write-back alone: from the call to the replaced text.
            if (!prepare()) break;
            started = Clock::now();
            replacement.replace(corrected, std::nullopt, false, field->window());
            if (!pumpUntil([&] { return field->text() == corrected; }, 10s)) {
                std::printf("%-18s the write-back alone did not replace the text\n", field->name());
                ++failures;
                break;
            }
            t.writeBack.push_back(ms(Clock::now() - started));
            pumpUntil([&] { return !replacement.restorePending(); }, 3s);
        }
        if (t.whole.empty() || t.writeBack.empty()) continue;
        const double whole = median(t.whole), parts = median(t.capture) + median(t.correction) + median(t.writeBack);
        std::printf("%-18s %9.1f %9.1f %11.1f %11.1f %7.1f %7.2f\n", field->name(), whole, median(t.capture),
                    median(t.correction), median(t.writeBack), whole - parts, whole / parts);
    }
    XCloseDisplay(keys);

    // What a long selection costs: Layers 1 and 1.5 run on the main thread, so this is how long
    // the desktop's input waits (the selection limit is chosen from it).
    if (!quick) {
        std::printf("\ncorrection alone, by selection length: distinct words the first time (each a lookup), "
                    "then the same text again (memo filled)\n");
        for (const int characters : {2000, 5000, 20000, 50000, 100000}) {
            const QString text = distinctWords(characters);
            QString out;
            const double first = correctText(text, out);
            const double again = correctText(text, out);
            std::printf("%8d chars %9.1f ms first (%.1f us a character) %9.1f ms again\n", characters, first,
                        1000 * first / characters, again);
        }
    }
    if (failures > 0) {
        for (const std::string& line : log) std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
    return 0;
}
