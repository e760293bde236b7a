#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <vector>

#include <chrono>

namespace tarnovel::testing {

// LibreOffice Writer, started on the bench's desktop with a user profile of its own for the
// lifetime of the object, and stopped by its process id. Documents are flat ODF files
// (.fodt) in a folder of its own, opened in the running instance, each in a window of its own.
class Writer final {
public:
    Writer();
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Writes `content` (a flat ODF document) to `name`.fodt and opens it; the X window that
    // shows it, active, or empty when it did not show within `timeout`.
    QString open(const QString& name, const QByteArray& content, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Saves the document in front (Ctrl+S) and waits until `name`.fodt has been written anew;
    // its contents, empty when nothing was written.
    QByteArray save(const QString& name);
    // Closes the document in front (Ctrl+W); it must have been saved.
    void close(const QString& window);

    // A flat ODF document of these paragraphs, each given as its inner markup (a bold span
    // may use the text style "Bold").
    static QByteArray document(const QStringList& paragraphs);
    // The inner markup of each paragraph (text:p and text:h) of a saved flat ODF document,
    // with the styles of its spans resolved to "Bold" where they are bold (Writer names its
    // automatic styles as it likes), and its plain text.
    struct Paragraph {
        QString markup;
        QString text;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    static std::vector<Paragraph> paragraphs(const QByteArray& saved);

    bool started() const { return started_; }

private:
    QString path(const QString& name) const;

    QTemporaryDir home_;
    QProcess process_;
    bool started_ = false;
};

}  // namespace tarnovel::testing
