// A window for the capture tests, not exposed over AT-SPI, that copies like a browser whose
// selection is empty: on Ctrl+C it copies TEXT, marked in the browser's custom type as coming
// from an empty selection.
//   capture_clipboard_helper marked TEXT
// Prints "ready WINDOW-ID" once it runs.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

// The browser writes its custom data as lengths and UTF-16 text; the marker is in there.
QByteArray markedCustomData() {
    QByteArray data("\x01\0\0\0", 4);
    for (const char c : QByteArray("{\"isFromEmptySelection\":true}")) data.append(c).append('\0');
    return data;
}

class MarkedCopyWindow final : public QWidget {
public:
    explicit MarkedCopyWindow(QString text) : text_(std::move(text)) {
        setWindowTitle("Tarnovel marked copy");
        resize(300, 100);
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() != Qt::Key_C || !(event->modifiers() & Qt::ControlModifier)) return;
        auto* mime = new QMimeData;
        mime->setText(text_);
        mime->setData("chromium/x-web-custom-data", markedCustomData());
        QGuiApplication::clipboard()->setMimeData(mime);
    }

private:
    QString text_;
};

void ready(const QWidget& window) {
    std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const QString mode = QString::fromUtf8(argv[1]);
    const QString text = QString::fromUtf8(argv[2]);
    if (mode == "marked") {
        MarkedCopyWindow window(text);
        window.show();
        window.activateWindow();
        QTimer::singleShot(200, [&] { ready(window); });
        return app.exec();
    }
    return 2;
}
