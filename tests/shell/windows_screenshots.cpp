// Takes a screenshot of every state of the onboarding, settings and update windows (also of a
// build without a model download or a crash-report address), with the window manager's frame,
// for a person to look at:
//
//   tests/desktop/desktop_bench.sh build/tests/shell/windows_screenshots OUTDIR [bs]
//
// "bs" shows the windows in Bosnian. Nothing here is asserted.
#include "diagnostics/diagnostics.hpp"
#include "models/model_release.hpp"
#include "models/model_store.hpp"
#include "models/model_test_support.hpp"
#include "other_x_client.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/http/loopback_http_server.hpp"
#include "platform/x11/global_shortcuts.hpp"
#include "platform/x11/x11_connection.hpp"
#include "shell/app_language.hpp"
#include "shell/app_settings.hpp"
#include "shell/onboarding_view.hpp"
#include "shell/settings_model_tab.hpp"
#include "shell/settings_shortcut_tab.hpp"
#include "shell/settings_view.hpp"
#include "shell/update_window.hpp"
#include "workflow/hot_key_manager.hpp"
#include "workflow/shortcut_display.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include <X11/keysym.h>

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;
using namespace tarnovel;

namespace {

// Reports not registered, and every registration fails with a fixed message.
// setLaunchAtLogin(true) below therefore fails and the general tab shows the error.
class NoLoginItem final : public platform::LoginItem {
public:
    platform::LoginItemStatus status() const override { return platform::LoginItemStatus::notRegistered; }
    std::optional<std::string> registerItem() override { return "The autostart folder ~/.config/autostart is not writable."; }
    std::optional<std::string> unregisterItem() override { return std::nullopt; }
};

// Set from argv[1] in main before any shot is taken.
QString outDir;

// Runs the event loop for `ms`, giving windows time to lay out and paint before a grab.
void settle(int ms = 400) { QTest::qWait(ms); }

// Raises and activates the window so nothing covers it. It then grabs the frame geometry from the
// whole screen (window id 0), so the window manager's frame is included. Each saved path is
// printed on stdout.
void shoot(QWidget* window, const QString& name) {
    window->raise();
    window->activateWindow();
    settle();
    const QRect frame = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    const QString path = QDir(outDir).filePath(name + ".png");
    shot.save(path);
    std::printf("%s\n", path.toUtf8().constData());
}

bool waitFor(ModelStore& store, ModelState::Kind kind) {
    // Gives up after 30 s. Callers ignore the result, so a store that never reaches the state is
    // shot as it stands.
    return QTest::qWaitFor([&] { return store.state().is(kind); }, 30000);
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 when OUTDIR is missing.
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTDIR [bs]\n", argv[0]);
        return 2;
    }
    // Forces the X11 platform, which the global shortcuts and the other X client use. The
    // GSettings memory backend keeps any settings writes out of the user's own store.
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("GSETTINGS_BACKEND", "memory");
    const bool bosnian = argc > 2 && std::string(argv[2]) == "bs";
    // One folder per process id, so runs at the same time do not share state. It is removed at the
    // end.
    const fs::path root = fs::temp_directory_path() / ("tarnovel-shots-" + std::to_string(::getpid()));
    fs::create_directories(root);
    platform::UserDefaults defaults(root / "defaults.json");
    platform::UserDefaults::ScopedStandard scoped(defaults);
    // Written before QApplication and installTranslators, so the translators are chosen from this
    // language.
    defaults.setText("appLanguage", bosnian ? "bs" : "en");

    QApplication app(argc, argv);
    AppLanguages::installTranslators(app);
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);

    // The model: served whole under one address, and cut short under another, so that a
    // store can be shown downloading.
    const auto [archive, digest] = tarnovel::testing::ModelArchive{}.build(root / "fixture.aar");
    tarnovel::testing::LoopbackHttpServer server;
    tarnovel::testing::LoopbackHttpServer::Resource whole;
    whole.body = archive;
    server.serve("/m/r09-1p5b-4bit-1.aar", whole);
    tarnovel::testing::LoopbackHttpServer::Resource endless;
    endless.body = archive;
    // Without a length and stalled part way, the slow route never completes, so a store on it
    // stays downloading for the shots.
    endless.sendLength = false;
    server.serve("/slow/r09-1p5b-4bit-1.aar", endless);
    server.stallAfter("/slow/r09-1p5b-4bit-1.aar", 52'000);
    const std::string expectedDigest = digest;  // a structured binding cannot be captured in C++20
    const auto makeStore = [&](const std::string& folder, const std::string& route) {
        ModelStore::Settings s;
        s.locations = ModelLocations{root / folder};
        s.downloadURL = server.url(route);
        s.expectedSHA256 = expectedDigest;
        // A fixed capacity, so the shots do not depend on the machine's free space.
        s.availableCapacity = [] { return std::optional<std::int64_t>(10'000'000'000); };
        return std::make_unique<ModelStore>(s);
    };
    auto ready = makeStore("ready", "/m/r09-1p5b-4bit-1.aar");
    ready->startDownloadIfNeeded();
    // The ready store is downloaded in full before any window is built.
    waitFor(*ready, ModelState::Kind::ready);
    auto slow = makeStore("slow", "/slow/r09-1p5b-4bit-1.aar");

    platform::GlobalShortcuts shortcuts(platform::X11Connection::shared(), defaults);
    HotKeyManager hotKeys(shortcuts);
    ShortcutDisplay display(shortcuts, defaults);
    bool trusted = false;
    // Both calls read `trusted`. It is set only around the "granted" shots and reset afterwards,
    // so later windows start untrusted.
    AccessibilityTrustCalls trust{[&] { return trusted; }, [&] { return trusted; }};

    // Onboarding.
    {
        OnboardingView downloading(*slow, display, trust, [] {});
        downloading.show();
        // The shot waits until some bytes have arrived, so the progress shows.
        QTest::qWaitFor([&] { return slow->state().is(ModelState::Kind::downloading) && slow->state().download().received > 0; }, 10000);
        shoot(&downloading, "onboarding-downloading");
    }
    {
        OnboardingView view(*ready, display, trust, [] {});
        view.show();
        shoot(&view, "onboarding-ready");
        view.findChild<QPushButton*>("requestPermission")->click();
        shoot(&view, "onboarding-requested");
        trusted = true;
        settle(1300);
        shoot(&view, "onboarding-granted");
        trusted = false;
    }

    // A build without a model download (and, by default, without a crash-report address).
    ModelStore::Settings noDownload;
    noDownload.locations = ModelLocations{root / "none"};
    // The placeholder digest and no download address make this the build without a model download.
    noDownload.expectedSHA256 = std::string(ModelRelease::placeholderSHA256);
    ModelStore unconfigured(noDownload);
    unconfigured.refresh();
    {
        OnboardingView view(unconfigured, display, trust, [] {});
        view.show();
        shoot(&view, "onboarding-no-download");
    }

    // Settings.
    AppSettings settings(std::make_unique<NoLoginItem>());
    {
        SettingsView view(settings, unconfigured, shortcuts, trust);
        view.show();
        view.select(SettingsView::Tab::model);
        shoot(&view, "settings-model-no-download");
    }
    {
        // With a crash-report address the consent row shows.
        Diagnostics::Setup crash;
        // ScopedSetup holds for this block only, so only the windows created inside it show the
        // consent row.
        crash.bundle = BundleInfo(BundleInfo::Values{{"SentryDSN", std::string("key@127.0.0.1:9/1")}});
        crash.stateFolder = root / "crash-reports";
        Diagnostics::ScopedSetup withAddress(crash);
        SettingsView view(settings, *ready, shortcuts, trust);
        view.show();
        shoot(&view, "settings-general-crash-reports");
        OnboardingView onboarding(*ready, display, trust, [] {});
        onboarding.show();
        shoot(&onboarding, "onboarding-ready-crash-reports");
    }
    {
        SettingsView view(settings, *ready, shortcuts, trust);
        view.show();
        shoot(&view, "settings-general");
        // Switches to the language not being shown, and together with the failed login item this
        // produces the notes in the next shot.
        settings.setLanguage(bosnian ? AppLanguage::english : AppLanguage::bosnian);
        settings.setLaunchAtLogin(true);  // fails: the error shows
        shoot(&view, "settings-general-notes");

        view.select(SettingsView::Tab::shortcut);
        shoot(&view, "settings-shortcut");
        tarnovel::testing::OtherXClient other;
        // The other client holds Ctrl+Alt+J, so recording the same combination shows it as taken.
        other.grab(platform::KeyCombination::of(XK_j, {platform::KeyModifier::control, platform::KeyModifier::alt}));
        auto* recorder = view.shortcutTab()->findChild<QWidget*>("recorder");
        QTest::mouseClick(recorder, Qt::LeftButton);
        QTest::keyClick(recorder, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        shoot(&view, "settings-shortcut-taken");
        // A second click starts a fresh recording for the next shot; Escape then ends it.
        QTest::mouseClick(recorder, Qt::LeftButton);
        shoot(&view, "settings-shortcut-recording");
        QTest::keyClick(recorder, Qt::Key_Escape);

        view.select(SettingsView::Tab::permissions);
        shoot(&view, "settings-permissions");
        trusted = true;
        settle(1300);
        shoot(&view, "settings-permissions-granted");
        trusted = false;

        view.select(SettingsView::Tab::model);
        shoot(&view, "settings-model-ready");
        view.modelTab()->findChild<QPushButton*>("removeModel")->click();
        settle();
        // The confirmation may be absent; Cancel keeps the ready model for later windows.
        if (auto* box = view.modelTab()->confirmation()) {
            shoot(box, "settings-model-confirm");
            box->findChild<QPushButton*>("cancelRemoval")->click();
        }
    }
    {
        // Never started, so its model tab shows the absent state.
        auto absent = makeStore("absent", "/m/r09-1p5b-4bit-1.aar");
        SettingsView view(settings, *absent, shortcuts, trust);
        view.show();
        view.select(SettingsView::Tab::model);
        shoot(&view, "settings-model-absent");
        SettingsView downloading(settings, *slow, shortcuts, trust);
        downloading.show();
        downloading.select(SettingsView::Tab::model);
        view.hide();
        shoot(&downloading, "settings-model-downloading");
    }

    // The update window.
    {
        // One window is moved through each state in turn.
        UpdateWindow window;
        window.showChecking();
        shoot(&window, "update-checking");
        window.showUpToDate("0.1.0");
        shoot(&window, "update-up-to-date");
        window.showUpdateFound({"0.2.0", "0.2", "https://tarnovel.example/releases/0.2"});
        shoot(&window, "update-found");
        window.showFailure(platform::UpdateError::of(platform::UpdateErrorCode::network, "timeout"));
        shoot(&window, "update-failure");
    }

    // The stores, including the still-stalled slow download, are destroyed before their folders
    // are removed.
    slow.reset();
    ready.reset();
    fs::remove_all(root);
    return 0;
}
