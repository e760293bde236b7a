#include "desktop/browser.hpp"

#include "desktop/desktop_testing.hpp"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QUrl>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tarnovel::testing {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    if (xcb_connection_has_error(connection)) return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

}  // namespace

Browser::Browser(const QString& program, const QStringList& arguments, const QStringList& environment,
                 const QByteArray& preferences, const QString& fragment)
    : connection_(xcb_connect(nullptr, nullptr), &xcb_disconnect),
      nameAtom_(atom(connection_.get(), "_NET_WM_NAME")),
      utf8Atom_(atom(connection_.get(), "UTF8_STRING")) {
    QDir().mkpath(profile_.filePath("profile"));
    if (!preferences.isEmpty()) {
        QFile file(profile_.filePath("profile/user.js"));
        if (file.open(QIODevice::WriteOnly)) file.write(preferences);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment) env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    env.insert("HOME", profile_.path());
    process_.setProcessEnvironment(env);
    // Read as it comes, so that a browser that logs much never waits for the pipe; only the
    // page's console lines are kept, its chatter about the missing system bus and the like
    // is of no interest.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readLog(); });
    QStringList all = arguments;
    all.replaceInStrings("PROFILE", profile_.filePath("profile"));
    QUrl page = QUrl::fromLocalFile(QStringLiteral(TARNOVEL_BROWSER_PAGE));
    if (!fragment.isEmpty()) page.setFragment(fragment, QUrl::DecodedMode);
    all << page.toString(QUrl::FullyEncoded);
    process_.start(program, all);
    if (!process_.waitForStarted(5000)) return;
    // The page names itself once its script runs.
    pumpUntil([&] {
        window_ = output("xdotool", {"search", "--onlyvisible", "--name", "^loaded"}).section('\n', 0, 0);
        return !window_.isEmpty();
    }, 40s);
}

Browser::~Browser() {
    // What the browser still writes while it stops is read by no one.
    QObject::disconnect(&process_, nullptr, nullptr, nullptr);
    // Its helpers outlive it for a moment and still write to the profile: they are stopped too.
    stopWithHelpers(process_);
}

QStringList Browser::chromiumArguments() {
    return {"--no-sandbox", "--user-data-dir=PROFILE", "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "--disable-dev-shm-usage", "--password-store=basic", "--disable-extensions",
            "--disable-sync", "--disable-background-networking", "--disable-component-update",
            // No name is looked up, so nothing leaves the machine.
            "--host-resolver-rules=MAP * ~NOTFOUND", "--force-renderer-accessibility",
            "--window-position=0,0", "--window-size=800,600"};
}

bool Browser::prepare(const QString& key, const QString& id) {
    if (xdotool({"windowactivate", "--sync", window_}) != 0) return false;
    if (xdotool({"key", "--clearmodifiers", "ctrl+alt+" + key}) != 0) return false;
    return pumpUntil([&] { return windowName().startsWith("ready " + id); }, 5s);
}

QString Browser::title() const {
    return windowName().section(QStringLiteral(" - "), 0, 0).section(QStringLiteral(" — "), 0, 0);
}

void Browser::screenshot(const QString& name) const { testing::screenshot("browsers/" + name); }

void Browser::readLog() {
    // A console line reads: [...:INFO:CONSOLE:25] "what the page said", source: file:///... (25)
    static const QByteArray console = ":INFO:CONSOLE", source = "\", source: ";
    while (process_.canReadLine()) {
        const QByteArray line = process_.readLine();
        const qsizetype tag = line.indexOf(console);
        const qsizetype open = tag < 0 ? -1 : line.indexOf("] \"", tag);
        const qsizetype close = line.lastIndexOf(source);
        if (open >= 0 && close > open) said_ = QString::fromUtf8(line.mid(open + 3, close - open - 3));
    }
}

QString Browser::windowName() const {
    bool valid = false;
    const xcb_window_t window = window_.toUInt(&valid);
    xcb_connection_t* connection = connection_.get();
    if (!valid || xcb_connection_has_error(connection)) return {};
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, nameAtom_, utf8Atom_, 0, 1 << 16), nullptr);
    QString text;
    if (reply != nullptr && reply->format == 8)
        text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
}

}  // namespace tarnovel::testing
