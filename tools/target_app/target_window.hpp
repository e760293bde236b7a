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
//   ["set-read-only", BOOL]            both fields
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

private:
    QJsonObject state() const;

    QLineEdit* line_;
    QTextEdit* text_;
};

}  // namespace tarnovel::tools
