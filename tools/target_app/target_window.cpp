/*
 * Implements the test window: two text fields plus the command dispatcher that main feeds with one
 * parsed JSON array per input line. handle applies a command and normally answers with a snapshot
 * from state(). clip-dump and unknown commands answer differently. Two values set by commands,
 * fetchesReadOnly_ and copyDelay_, are read later by the key-event filter on both fields and
 * change how paste and copy key presses behave.
 */
#include "target_window.hpp"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace tarnovel::tools {
namespace {

QJsonObject failure(const QString& why) { return {{"ok", false}, {"error", why}}; }

}  // namespace

TargetWindow::TargetWindow() : line_(new QLineEdit(this)), text_(new QTextEdit(this)) {
    setWindowTitle("Tarnovel target");
    line_->setObjectName("line");
    line_->setAccessibleName("line");
    text_->setObjectName("text");
    text_->setAccessibleName("text");
    text_->setAcceptRichText(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(line_);
    layout->addWidget(text_);
    resize(480, 240);
    // The window filters both fields' events so eventFilter can act on their copy and paste key
    // presses.
    line_->installEventFilter(this);
    text_->installEventFilter(this);
}

bool TargetWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only line_ is checked, since set-read-only always switches both fields together. The event
    // is not consumed, so the read-only widget still handles the key press and inserts nothing.
    if (key->matches(QKeySequence::Paste) && fetchesReadOnly_ && line_->isReadOnly())
        (void)QGuiApplication::clipboard()->text();  // read, and nothing pasted
    // With a delay set, the key press is consumed so the widget does not copy at once. The copy
    // happens later on whichever field received the key. A delay of 0 leaves copying to the
    // widget.
    if (key->matches(QKeySequence::Copy) && copyDelay_ > 0) {
        QTimer::singleShot(copyDelay_, this, [this, watched] {
            if (watched == line_) line_->copy();
            else text_->copy();
        });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

QJsonObject TargetWindow::state() const {
    const QTextCursor cursor = text_->textCursor();
    QWidget* focus = QApplication::focusWidget();
    return {
        {"ok", true},
        {"line", line_->text()},
        {"lineSelection", QJsonArray{line_->selectionStart(), line_->selectedText().size()}},
        {"lineCursor", line_->cursorPosition()},
        {"text", text_->toPlainText()},
        {"textSelection", QJsonArray{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()}},
        {"focus", focus == line_ ? "line" : focus == text_ ? "text" : "none"},
        {"active", isActiveWindow()},
        {"window", QString::number(winId())},
    };
}

QJsonObject TargetWindow::handle(const QJsonArray& command) {
    // An empty array yields an empty name and ends up in the "unknown command" reply.
    const QString name = command.at(0).toString();
    if (name == "state") return state();
    if (name == "set-line") {
        line_->setText(command.at(1).toString());
    } else if (name == "set-text") {
        text_->setPlainText(command.at(1).toString());
    } else if (name == "select-line") {
        line_->setSelection(command.at(1).toInt(), command.at(2).toInt());
    } else if (name == "select-text") {
        QTextCursor cursor = text_->textCursor();
        // The first call sets the anchor and the second moves to start plus length while keeping
        // it; for example, [3, 2] selects positions 3 to 5.
        cursor.setPosition(command.at(1).toInt());
        cursor.setPosition(command.at(1).toInt() + command.at(2).toInt(), QTextCursor::KeepAnchor);
        text_->setTextCursor(cursor);
    } else if (name == "focus-line" || name == "focus-text") {
        // Raising and activating come before setFocus, so the focus lands in the active window.
        raise();
        activateWindow();
        (name == "focus-line" ? static_cast<QWidget*>(line_) : text_)->setFocus(Qt::OtherFocusReason);
    } else if (name == "set-read-only") {
        line_->setReadOnly(command.at(1).toBool());
        text_->setReadOnly(command.at(1).toBool());
        // A missing third element reads as false.
        fetchesReadOnly_ = command.at(2).toBool();
    } else if (name == "copy-late") {
        copyDelay_ = command.at(1).toInt();
    } else if (name == "clip-set") {
        auto* data = new QMimeData;
        const QJsonObject formats = command.at(1).toObject();
        for (auto it = formats.begin(); it != formats.end(); ++it)
            data->setData(it.key(), QByteArray::fromBase64(it.value().toString().toLatin1()));
        // The clipboard takes ownership of the QMimeData allocated above.
        QGuiApplication::clipboard()->setMimeData(data);
    } else if (name == "clip-clear") {
        QGuiApplication::clipboard()->clear();
    } else if (name == "clip-dump") {
        QJsonArray formats;
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData()) {
            for (const QString& format : data->formats())
                formats.append(QJsonArray{format, QString::fromLatin1(data->data(format).toBase64())});
        }
        // Answers with the formats only, not with a state snapshot.
        return {{"ok", true}, {"formats", formats}};
    } else if (name == "freeze") {
        // Stops answering anything, X events included, for a while: a slow application.
        const int milliseconds = command.at(1).toInt();
        // The sleep runs from the event loop after handle returns and main has written the reply,
        // blocking the only thread for that long.
        QTimer::singleShot(0, [milliseconds] { QThread::msleep(static_cast<unsigned long>(milliseconds)); });
    } else if (name == "quit") {
        QApplication::quit();
    } else {
        return failure("unknown command " + name);
    }
    return state();
}

}  // namespace tarnovel::tools
