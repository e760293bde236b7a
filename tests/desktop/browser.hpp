#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>

struct xcb_connection_t;

namespace tarnovel::testing {

// A browser started on the fields page (browser_fields.html) for the lifetime of the object,
// with a profile of its own that is removed afterwards; stopped by its process id. The page
// reports through its title, and through its console for a browser that logs it.
class Browser final {
public:
    // `arguments` may name the profile folder as PROFILE; `environment` holds VAR=value
    // entries; `preferences`, when given, become the profile's user.js; `fragment` is handed
    // to the page after its "#" (the text of field 6).
    Browser(const QString& program, const QStringList& arguments, const QStringList& environment = {},
            const QByteArray& preferences = {}, const QString& fragment = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Chromium as the tests and benchmarks run it: no sandbox (it does not start as root with
    // one), a profile of its own, no network, and its accessibility tree built from the start.
    static QStringList chromiumArguments();

    // The X window that shows the page; empty when it never showed.
    const QString& window() const { return window_; }
    // Brings the window to the front and presses the page's key for field `key`; whether the
    // page reports field `id` ready.
    bool prepare(const QString& key, const QString& id);
    // The page's title, without the browser's name that the window adds after it.
    QString title() const;
    // The last thing the page said on its console (it says there whatever its title says),
    // as soon as the browser has logged it; only a browser that logs the console to its
    // standard error (Chromium's --enable-logging=stderr) tells it. Read as the event loop
    // turns.
    const QString& said() const { return said_; }
    // Where a case that went wrong leaves a picture of the screen.
    void screenshot(const QString& name) const;

private:
    QString windowName() const;
    void readLog();

    QTemporaryDir profile_;
    QProcess process_;
    QString window_;
    QString said_;
    // A connection of its own for reading the window's name: cheap enough to poll often, and
    // a window that is gone is an error in the reply, not a process-wide handler's business.
    std::shared_ptr<xcb_connection_t> connection_;
    std::uint32_t nameAtom_ = 0, utf8Atom_ = 0;
};

}  // namespace tarnovel::testing
