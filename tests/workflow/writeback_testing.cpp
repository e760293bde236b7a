/*
 * Runs other X clients beside the test and asks the X server about selections directly. xclipRead
 * runs xclip as a child process and keeps the test's event loop turning while it waits.
 * selectionOwned opens a short-lived XCB connection of its own. Beside keeps a program running for
 * as long as the object lives.
 */
#include "writeback_testing.hpp"

#include "desktop/desktop_testing.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace tarnovel::testing {

QByteArray xclipRead(const QString& target, const QString& selection) {
    QProcess xclip;
    xclip.start("xclip", {"-o", "-selection", selection, "-target", target});
    if (!xclip.waitForStarted(5000)) return "(xclip did not start)";
    // Waits up to five seconds, pumping events, because the test process may own the selection and
    // must answer xclip. Output written before a timeout is still returned.
    pumpUntil([&] { return xclip.state() == QProcess::NotRunning; }, 5s);
    return xclip.readAllStandardOutput();
}

// Each line of xclip's output becomes one entry, and the trailing newline leaves an empty last
// entry.
QList<QByteArray> offeredTargets() { return xclipRead("TARGETS").split('\n'); }

bool selectionOwned(const char* name) {
    // Connects to the display named by DISPLAY; the unique_ptr disconnects on every return.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, nullptr), &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()) != 0) return false;
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection.get(),
                              xcb_intern_atom(connection.get(), 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    if (!atom) return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection.get(), xcb_get_selection_owner(connection.get(), atom->atom), nullptr),
        &std::free);
    // A missing atom or owner reply counts as unowned.
    return owner && owner->owner != XCB_NONE;
}

Beside::Beside(const QString& program, const QStringList& arguments) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(program, arguments);
    started_ = process_.waitForStarted(5000);
}

Beside::~Beside() {
    // A program that has already exited is left alone. Otherwise it is killed and given up to two
    // seconds to finish.
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(2000);
}

}  // namespace tarnovel::testing
