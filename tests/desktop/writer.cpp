/*
 * Drives LibreOffice Writer for the desktop tests. The constructor starts one soffice instance
 * with a temporary HOME and a profile of its own. open() writes a flat ODF file into the documents
 * folder and passes it to that instance through a second soffice call, then finds the window by
 * title with xdotool and activates it. save() presses Ctrl+S and waits for the file to be
 * rewritten in full. close() presses Ctrl+W and waits for the window title to change. document()
 * builds input files and paragraphs() reads saved ones back. Keys go to the active window, so the
 * document must be in front when save() or close() is called.
 */
#include "desktop/writer.hpp"

#include "desktop/desktop_testing.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>

#include <csignal>

namespace tarnovel::testing {
namespace {

using namespace std::chrono_literals;

// The id is xdotool's output, trimmed; it is empty when xdotool does not start, and then it
// matches no window id that was found.
QString activeWindow() {
    const QString id = output("xdotool", {"getactivewindow"});
    return id;
}

// The ampersand is replaced first so that the entities added for < and > are not escaped again:
// "a<b&c" becomes "a&lt;b&amp;c".
QString escaped(QString text) {
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
}

}  // namespace

Writer::Writer() {
    // Without the temporary folder nothing is started, and started_ stays false.
    if (!home_.isValid()) return;
    // path() puts every document in this folder.
    QDir(home_.path()).mkpath("documents");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // open() gives its own soffice this same HOME and UserInstallation, so the file reaches this
    // instance.
    environment.insert("HOME", home_.path());
    process_.setProcessEnvironment(environment);
    // Errors show in the test's own output, and standard output is discarded.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    // No document yet: the first one opens in this instance like every later one.
    process_.start("soffice", {"-env:UserInstallation=file://" + home_.path() + "/profile", "--writer", "--norestore",
                               "--nologo", "--nodefault", "--nolockcheck"});
    // This only says the process launched; no window is waited for here.
    started_ = process_.waitForStarted(10000);
}

Writer::~Writer() {
    // There is nothing to stop when it never started or has already exited.
    if (process_.state() == QProcess::NotRunning) return;
    // soffice.bin is a child of the started wrapper on some installs: end the whole group of
    // what we started, by its id, and nothing else.
    process_.terminate();
    // The event loop turns for up to 5 s while it exits on its own; only after that is it killed,
    // with 2 s more to finish.
    if (!pumpUntil([&] { return process_.state() == QProcess::NotRunning; }, 5s)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

// For example, "intro" becomes <home>/documents/intro.fodt.
QString Writer::path(const QString& name) const { return home_.path() + "/documents/" + name + ".fodt"; }

QString Writer::open(const QString& name, const QByteArray& content, std::chrono::milliseconds timeout) {
    QFile file(path(name));
    // A failed write gives the same empty result as a window that never showed.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) return {};
    // Closed so the bytes are on disk before soffice reads the file.
    file.close();
    QProcess opener;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home_.path());
    opener.setProcessEnvironment(environment);
    opener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    opener.setStandardOutputFile(QProcess::nullDevice());
    // Handed to the running instance, which opens it in a window of its own.
    opener.start("soffice", {"-env:UserInstallation=file://" + home_.path() + "/profile", "--nolockcheck", path(name)});
    if (!opener.waitForStarted(10000)) return {};
    QString window;
    // Escaped and anchored below, so regex characters in the name match literally and only the
    // whole title matches.
    const QString title = name + ".fodt - LibreOffice Writer";
    pumpUntil(
        [&] {
            const QString found = output("xdotool", {"search", "--name", "^" + QRegularExpression::escape(title) + "$"});
            if (found.isEmpty()) return false;
            // When several windows match, the last id xdotool lists is taken.
            window = found.split('\n').last();
            // Activation is repeated on each turn until the window really is active, because one
            // attempt may not take the focus.
            xdotool({"windowactivate", window});
            return activeWindow() == window;
        },
        timeout);
    // Waits for the handing-over process to exit, so it is not destroyed while running; the focus
    // is then checked again because it may have moved meanwhile.
    pumpUntil([&] { return opener.state() == QProcess::NotRunning; }, 10s);
    if (activeWindow() != window) return {};
    return window;
}

QByteArray Writer::save(const QString& name) {
    // The file as open() wrote it; a change in either its time or its size counts as a new write.
    const QFileInfo before(path(name));
    const QDateTime written = before.lastModified();
    const qint64 size = before.size();
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    QByteArray saved;
    pumpUntil(
        [&] {
            const QFileInfo now(path(name));
            // Unchanged so far, or unreadable below: returning false lets pumpUntil try again on a
            // later turn.
            if (now.lastModified() == written && now.size() == size) return false;
            QFile file(path(name));
            if (!file.open(QIODevice::ReadOnly)) return false;
            saved = file.readAll();
            // Written in one go: the document has its end.
            return saved.trimmed().endsWith("</office:document>");
        },
        20s);
    // Empty when the file did not change within 20 s.
    return saved;
}

void Writer::close(const QString& window) {
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "--clearmodifiers", "ctrl+w"});
    // Closed once the window is gone or shows something else: the last document's window
    // stays, for the start centre.
    const QString title = output("xdotool", {"getwindowname", window});
    pumpUntil([&] { return output("xdotool", {"getwindowname", window}) != title; }, 10s);
}

// Paragraph markup is inserted unescaped, so it may carry spans: "a <text:span
// text:style-name=\"Bold\">b</text:span>" gives one text:p with a bold span, resolved through the
// "Bold" style declared below.
QByteArray Writer::document(const QStringList& paragraphs) {
    QByteArray body;
    for (const QString& paragraph : paragraphs) body += "   <text:p text:style-name=\"Standard\">" + paragraph.toUtf8() + "</text:p>\n";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"\n"
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
           " xmlns:xlink=\"http://www.w3.org/1999/xlink\"\n"
           " office:version=\"1.3\" office:mimetype=\"application/vnd.oasis.opendocument.text\">\n"
           " <office:automatic-styles>\n"
           "  <style:style style:name=\"Bold\" style:family=\"text\"><style:text-properties fo:font-weight=\"bold\"/></style:style>\n"
           " </office:automatic-styles>\n"
           " <office:body>\n"
           "  <office:text>\n" +
           body +
           "  </office:text>\n"
           " </office:body>\n"
           "</office:document>\n";
}

// A single pass over the XML. A style counts as bold only once its style:style has been read, so
// spans using it must come after its declaration. Whitespace-only character data inside a
// paragraph is kept in both markup and text.
std::vector<Writer::Paragraph> Writer::paragraphs(const QByteArray& saved) {
    std::vector<Paragraph> result;
    QSet<QString> bold;
    QXmlStreamReader xml(saved);
    bool inText = false;
    // Each start element inside the open paragraph pushes exactly one entry, so each end element
    // pops one; an empty stack at an end element means the paragraph itself closes.
    std::vector<QString> closers;  // what each open element inside a paragraph closes with
    Paragraph* current = nullptr;
    QString styleName;
    while (!xml.atEnd()) {
        xml.readNext();
        const QString name = xml.qualifiedName().toString();
        if (xml.isStartElement()) {
            // Remembered so that the text-properties nested in this style are credited to its
            // name.
            if (name == "style:style") styleName = xml.attributes().value("style:name").toString();
            if (name == "style:text-properties" && xml.attributes().value("fo:font-weight") == QLatin1String("bold"))
                bold.insert(styleName);
            if (name == "office:text") inText = true;
            // Elements outside office:text, such as styles, never open a paragraph.
            if (!inText) continue;
            // A text:p or text:h met while a paragraph is open falls to the last else branch, so
            // its text joins the outer paragraph.
            if (current == nullptr) {
                if (name == "text:p" || name == "text:h") {
                    result.emplace_back();
                    // The pointer stays valid because no new paragraph is added until this one has
                    // closed and current is null again.
                    current = &result.back();
                    closers.clear();
                }
                continue;
            }
            if (name == "text:span") {
                // A span whose style is not bold adds no tag, but still pushes an empty closer to
                // keep the stack balanced.
                const bool isBold = bold.contains(xml.attributes().value("text:style-name").toString());
                if (isBold) current->markup += "<b>";
                closers.push_back(isBold ? "</b>" : "");
            } else if (name == "text:a") {
                // The href is copied as read; a link adds nothing to the plain text.
                current->markup += "<a href=\"" + xml.attributes().value("xlink:href").toString() + "\">";
                closers.push_back("</a>");
            } else if (name == "text:s") {
                // A missing, zero or unreadable text:c gives one space; text:c="3" gives three.
                const int count = qMax(1, xml.attributes().value("text:c").toInt());
                current->markup += QString(count, ' ');
                current->text += QString(count, ' ');
                closers.push_back("");
            } else if (name == "text:tab" || name == "text:line-break") {
                const QString character = name == "text:tab" ? "\t" : "\n";
                current->markup += character;
                current->text += character;
                closers.push_back("");
            } else {
                closers.push_back("");
            }
        } else if (xml.isEndElement()) {
            // After office:text ends, no further paragraph can start.
            if (name == "office:text") inText = false;
            if (current == nullptr) continue;
            if (closers.empty()) {
                current = nullptr;  // the paragraph itself ends
            } else {
                current->markup += closers.back();
                closers.pop_back();
            }
        } else if (xml.isCharacters() && current != nullptr) {
            // Markup is escaped, text is not: "a<b" gives the markup "a&lt;b" and the text "a<b".
            current->markup += escaped(xml.text().toString());
            current->text += xml.text().toString();
        }
    }
    return result;
}

}  // namespace tarnovel::testing
