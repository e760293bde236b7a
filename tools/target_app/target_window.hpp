#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QWidget>

class QLineEdit;
class QTextEdit;

namespace tarnovel::tools {

// The window the tests drive. Commands arrive as JSON arrays, one a line, and each gets one
// JSON object back on standard output:
//   ["state"]                          the texts, the selections, which field has focus
//   ["set-line", TEXT] ["set-text", TEXT]
//   ["select-line", START, LENGTH]     selection in characters (UTF-16 units) of the line edit
//   ["select-text", START, LENGTH]
//   ["focus-line"] ["focus-text"]      focus a field and raise the window
//   ["set-read-only", BOOL, FETCHES]   both fields; with FETCHES they still read the clipboard's
//                                      text on Ctrl+V, as a browser's read-only field does
//   ["copy-late", MILLISECONDS]        Ctrl+C copies only that long after (0: at once)
//   ["clip-set", {TYPE: BASE64, ...}]  own the clipboard with these types and bytes
//   ["clip-clear"]
//   ["clip-dump"]                      {"formats": [[TYPE, BASE64], ...]} as offered now
//   ["freeze", MILLISECONDS]         after answering, handle nothing for that long
//   ["quit"]
class TargetWindow final : public QWidget {
    Q_OBJECT

public:
    TargetWindow();
    QJsonObject handle(const QJsonArray& command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QJsonObject state() const;

    QLineEdit* line_;
    QTextEdit* text_;
    bool fetchesReadOnly_ = false;
    int copyDelay_ = 0;
};

}  // namespace tarnovel::tools
