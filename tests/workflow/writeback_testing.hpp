#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Helpers of the write-back's desktop tests: other X clients beside the test.
namespace tarnovel::testing {

// What xclip, another client, reads from the clipboard (or the primary selection) for
// `target`; the test's event loop turns meanwhile, since the test process may be the owner
// that has to answer.
QByteArray xclipRead(const QString& target = "UTF8_STRING", const QString& selection = "clipboard");
// The targets the clipboard's owner offers, as xclip lists them.
QList<QByteArray> offeredTargets();
// Whether some client owns the X selection `name` (CLIPBOARD_MANAGER, say).
bool selectionOwned(const char* name);

// A program that runs beside the test until the object goes.
class Beside final {
public:
    Beside(const QString& program, const QStringList& arguments);
    ~Beside();
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;

    bool started() const { return started_; }
    QProcess& process() { return process_; }

private:
    QProcess process_;
    bool started_ = false;
};

}  // namespace tarnovel::testing
