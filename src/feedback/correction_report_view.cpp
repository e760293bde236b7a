/*
 * Builds and runs the report form for one correction record. The form is page 0 of a stacked
 * layout, and a build with no endpoint adds a saved page at index 1 that replaces the form after a
 * successful save. Until startEditing the two texts sit in read-only boxes; it then swaps editors
 * into the same layout slots and keeps what they show as the baseline that isRedacted and
 * submittedText compare against under NFC. send collects the texts, hands them to the feedback
 * service, then shows the error or the saved page, or calls onClose.
 */
#include "feedback/correction_report_view.hpp"

#include "app/app_info.hpp"
#include "engine/unicode_text.hpp"
#include "feedback/correction_feedback.hpp"
#include "feedback/report_symbols.hpp"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnovel {
namespace {

// Edge length of every ReportSymbols pixmap, which is also given the widget's device pixel ratio.
constexpr int kSymbolSize = 14;
// Starting heights of the text boxes, which also weigh their share of any spare room.
constexpr int kTextBoxHeight = 72;
// Used as stretch factors: for a wrong change the suggestion gets 84 of 72+72+84 = 228 parts of
// the spare height (about 37%), for a missed change 84 of 156 (about 54%).
constexpr int kSuggestionHeight = 84;

// Derived from the widget's palette rather than fixed, at 62% opacity of the window text colour.
QColor secondaryColour(const QWidget* widget) {
    QColor colour = widget->palette().color(QPalette::WindowText);
    colour.setAlphaF(0.62);
    return colour;
}

// A fixed colour, unlike the palette-derived secondary one, shared by the error symbol and the
// error text.
QColor warningColour() { return QColor(0xD9, 0x6C, 0x00); }

// The keypad flag is masked out so keypad Enter counts too; any other modifier besides Control,
// such as Ctrl+Shift+Return, does not match.
bool isSendKey(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

// Scales the widget's own point size, so a 13-point font with factor 1.35 becomes 17.55 points.
QFont scaledFont(const QWidget* widget, qreal factor, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// Works on a copy of the label's palette, so only this label changes colour.
void setSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryColour(label));
    label->setPalette(palette);
}

// Plain text so that user text is never read as markup; the Minimum vertical policy lets the label
// keep the height its wrapped lines need.
QLabel* wrappingLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// The rounded, outlined box that every text area of the form sits in. Its height is where it
// starts: the window has a fixed size, and room that the form does not need (a missed change
// has one field fewer) goes to the text boxes, in proportion to that height, rather than
// into a hole above the buttons.
void styleBox(QWidget* box, int height) {
    // The minimum height is the floor; the Ignored vertical policy drops the size hint, so the
    // layout's stretch factors alone share out extra height.
    box->setMinimumHeight(height);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    // The selector matches the box by object name, so the style does not spill onto its children
    // and the name must be set before this call.
    box->setStyleSheet(QStringLiteral("#%1 { background: palette(alternate-base); border: 1px solid palette(mid);"
                                      " border-radius: 6px; padding: 2px; }")
                           .arg(box->objectName()));
}

// Passes the size explicitly, so the whole byte string is converted and not cut at an embedded
// null.
QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A path as a user reads it: the home folder written "~".
QString shownPath(const std::filesystem::path& path) {
    const QString text = QString::fromStdString(path.string());
    const QString home = QDir::homePath();
    // Needs a slash after the home folder, so with home /home/user the path
    // /home/user/reports/a.json shows as ~/reports/a.json while /home/userdata stays as it is.
    if (!home.isEmpty() && home != u"/" && text.startsWith(home + u'/')) return u'~' + text.mid(home.size());
    return text;
}

// NFC makes a precomposed letter and the same letter written with a combining mark compare equal,
// so a change of composition alone is not treated as an edit.
bool canonicallyEqual(const QString& a, const QString& b) {
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

}  // namespace

CorrectionReportView::CorrectionReportView(CorrectionRecord record, CorrectionFeedback& feedback,
                                           std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), record_(std::move(record)), feedback_(feedback), onClose_(std::move(onClose)) {
    const bool wrongChange = record_.complaint == CorrectionRecord::Complaint::wrongChange;
    // The form goes in first and is therefore index 0; showSaved relies on the saved page being
    // index 1.
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("form"));
    pages_->addWidget(form);
    auto* layout = new QVBoxLayout(form);
    layout->setSpacing(14);
    layout->setContentsMargins(20, 20, 20, 20);

    // Header.
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    auto* heading = new QLabel(wrongChange ? tr("What should this have been?") : tr("What did we miss?"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(scaledFont(this, 1.35, QFont::DemiBold));
    header->addWidget(heading);
    // Without an endpoint the report is only saved here: the window says so and never "Send".
    const bool sends = feedback_.hasEndpoint();
    auto* explanation = wrappingLabel(sends ? tr("The text below is sent to the developer so the mistake can be "
                                                 "reproduced. Nothing is sent until you press Send.")
                                            : tr("The text below is saved on this computer as a report of the "
                                                 "mistake. Nothing is saved until you press Save."),
                                      this);
    explanation->setObjectName(QStringLiteral("explanation"));
    setSecondary(explanation);
    header->addWidget(explanation);
    // What is sent, and how long it is kept, matters only to a build that sends.
    auto* privacy = new QLabel(this);
    // Built even when hidden, so the header's layout is the same in both kinds of build.
    privacy->setVisible(sends);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    privacy->setTextFormat(Qt::RichText);
    // Both the link target and its caption are escaped because they are placed into rich text.
    privacy->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                         .arg(AppInfo::reportingPrivacyURL().toString().toHtmlEscaped(),
                              tr("What gets sent, and for how long it's kept").toHtmlEscaped()));
    privacy->setFont(scaledFont(this, 0.9));
    privacy->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // The label does not open the link itself; the handler connected below passes it to the
    // desktop.
    privacy->setOpenExternalLinks(false);
    connect(privacy, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    header->addWidget(privacy);

    editButton_ = new QPushButton(tr("Edit or remove sensitive text"), this);
    editButton_->setObjectName(QStringLiteral("editButton"));
    editButton_->setFlat(true);
    editButton_->setCursor(Qt::PointingHandCursor);
    editButton_->setStyleSheet(QStringLiteral(
        "#editButton { color: palette(link); border: none; padding: 0; text-align: left; background: transparent; }"
        "#editButton:focus { text-decoration: underline; }"));
    // Once editing has started, the button is hidden and the notice under it takes its place.
    connect(editButton_, &QPushButton::clicked, this, &CorrectionReportView::startEditing);
    header->addWidget(editButton_, 0, Qt::AlignLeft);

    editNotice_ = new QWidget(this);
    editNotice_->setObjectName(QStringLiteral("editNotice"));
    auto* noticeRow = new QHBoxLayout(editNotice_);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(6);
    editSymbol_ = new QLabel(editNotice_);
    editSymbol_->setAlignment(Qt::AlignTop);
    editText_ = wrappingLabel(QString(), editNotice_);
    editText_->setFont(scaledFont(this, 0.9));
    setSecondary(editText_);
    noticeRow->addWidget(editSymbol_);
    noticeRow->addWidget(editText_, 1);
    // Hidden until startEditing; updateEditNotice fills its symbol and text.
    editNotice_->hide();
    header->addWidget(editNotice_);
    layout->addLayout(header);

    // The selected text, and for a wrong change what came out of it.
    originalShown_ = fromUtf8(record_.original);
    producedShown_ = fromUtf8(record_.corrected);
    auto* originalBox = readOnlyBox();
    originalBox->setObjectName(QStringLiteral("originalBox"));
    styleBox(originalBox, kTextBoxHeight);
    originalBox->setPlainText(originalShown_);
    originalReadOnly_ = originalBox;
    QWidget* originalField = field(tr("You selected"), originalBox);
    // The cast holds because field always lays out its box with a QVBoxLayout; the slot is kept so
    // startEditing can replace the read-only box in place.
    originalSlot_ = static_cast<QVBoxLayout*>(originalField->layout());
    layout->addWidget(originalField, kTextBoxHeight);
    // For a missed change no produced box is made, producedSlot_ and producedEditor_ stay null,
    // and send then submits the record's corrected text unchanged.
    if (wrongChange) {
        auto* producedBox = readOnlyBox();
        producedBox->setObjectName(QStringLiteral("producedBox"));
        styleBox(producedBox, kTextBoxHeight);
        // The box shows the highlighted tokens, while producedShown_ keeps the plain corrected
        // text used for prefill and comparison.
        correctedHighlighted(record_, *producedBox->document());
        producedReadOnly_ = producedBox;
        QWidget* producedField = field(tr("%1 produced").arg(QString::fromStdString(AppInfo::displayName())), producedBox);
        producedSlot_ = static_cast<QVBoxLayout*>(producedField->layout());
        layout->addWidget(producedField, kTextBoxHeight);
    }

    // What it should have been, and a note.
    suggestion_ = editableBox(wrongChange ? producedShown_ : originalShown_);
    suggestion_->setObjectName(QStringLiteral("suggestion"));
    styleBox(suggestion_, kSuggestionHeight);
    // Keeps Send disabled whenever the suggestion is blank or only whitespace.
    connect(suggestion_, &QPlainTextEdit::textChanged, this, &CorrectionReportView::updateSendButton);
    layout->addWidget(field(suggestionPrompt(), suggestion_), kSuggestionHeight);

    note_ = new QPlainTextEdit(this);
    note_->setObjectName(QStringLiteral("note"));
    note_->setPlaceholderText(tr("Anything else? (optional)"));
    note_->setTabChangesFocus(true);
    note_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    note_->setStyleSheet(QStringLiteral(
        "#note { background: palette(base); border: 1px solid palette(mid); border-radius: 4px; padding: 1px; }"));
    connect(note_, &QPlainTextEdit::textChanged, this, &CorrectionReportView::updateNoteHeight);
    // No stretch factor: the note's height is fixed by updateNoteHeight, so it takes none of the
    // spare room.
    layout->addWidget(field(tr("Anything else? (optional)"), note_));
    // Called once here so the note starts at two lines before any text is typed.
    updateNoteHeight();

    // The last failure of Send.
    errorRow_ = new QWidget(this);
    errorRow_->setObjectName(QStringLiteral("errorRow"));
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    errorLayout->setSpacing(6);
    auto* errorSymbol = new QLabel(errorRow_);
    errorSymbol->setAlignment(Qt::AlignTop);
    errorSymbol->setPixmap(ReportSymbols::warning(kSymbolSize, devicePixelRatioF(), warningColour()));
    errorText_ = wrappingLabel(QString(), errorRow_);
    errorText_->setObjectName(QStringLiteral("errorText"));
    QPalette errorPalette = errorText_->palette();
    errorPalette.setColor(QPalette::WindowText, warningColour());
    errorText_->setPalette(errorPalette);
    errorLayout->addWidget(errorSymbol);
    errorLayout->addWidget(errorText_, 1);
    // Shown only after a failed submit and never hidden again; a later success closes the window
    // or moves to the saved page.
    errorRow_->hide();
    layout->addWidget(errorRow_);

    // No stretch of its own: the text boxes take the spare room, and this only holds the
    // footer at the bottom should they ever stop growing.
    layout->addStretch(0);

    // Footer.
    auto* footer = new QHBoxLayout;
    auto* footnoteLabel = wrappingLabel(footnote(), this);
    footnoteLabel->setObjectName(QStringLiteral("footnote"));
    footnoteLabel->setFont(scaledFont(this, 0.9));
    setSecondary(footnoteLabel);
    footer->addWidget(footnoteLabel, 1);
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setAutoDefault(true);  // Return on a focused Cancel cancels
    connect(cancelButton, &QPushButton::clicked, this, &CorrectionReportView::cancel);
    footer->addWidget(cancelButton);
    sendButton_ = new QPushButton(sends ? tr("Send") : tr("Save"), this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    // With Send as default, a plain Return that no field takes reaches keyPressEvent and sends.
    sendButton_->setDefault(true);
    sendButton_->setToolTip(QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
    connect(sendButton_, &QPushButton::clicked, this, &CorrectionReportView::send);
    footer->addWidget(sendButton_);
    layout->addLayout(footer);

    // Only a build that does not send needs the page that says where the report was saved.
    if (!sends) pages_->addWidget(savedPage());

    // Return is a new line in the text areas, so sending takes Ctrl+Return there.
    suggestion_->installEventFilter(this);
    note_->installEventFilter(this);

    // Sets the initial enabled state, since setting the prefilled text happened before the
    // connection above.
    updateSendButton();
    suggestion_->setFocus();
    // Puts the caret after the prefilled text, ready to be corrected.
    suggestion_->moveCursor(QTextCursor::End);
}

void CorrectionReportView::correctedHighlighted(const CorrectionRecord& record, QTextDocument& into) {
    // Clears first, so the same document can be filled again.
    into.clear();
    QTextCursor cursor(&into);
    QTextCharFormat plain;
    QTextCharFormat changed;
    // 0.35 × 255 gives an alpha of 89 out of 255.
    changed.setBackground(QColor(255, 214, 0, static_cast<int>(0.35 * 255)));
    changed.setFontWeight(QFont::DemiBold);
    bool any = false;
    for (const TokenDecision& decision : record.decisions) {
        // Tokens with empty output add nothing; if every token is empty, or there are none, the
        // plain corrected text is used instead.
        if (decision.output.empty()) continue;
        any = true;
        // Compared on UTF-8 under canonical equivalence, so a token that differs from its original
        // only by composition is not marked.
        const bool differs = !UnicodeText::canonicallyEqual(decision.output, decision.original);
        cursor.insertText(fromUtf8(decision.output), differs ? changed : plain);
    }
    if (!any) cursor.insertText(fromUtf8(record.corrected), plain);
}

QString CorrectionReportView::suggestionPrompt() const {
    return record_.complaint == CorrectionRecord::Complaint::missedChange ? tr("The correct version")
                                                                          : tr("It should have been");
}

QString CorrectionReportView::footnote() const {
    return feedback_.hasEndpoint() ? tr("Sent in the background; queued if you're offline.")
                                   : tr("Saved on this computer only, in %1. Nothing is sent.")
                                         .arg(shownPath(feedback_.queueFolder()));
}

// Built once in the constructor; savedText_ stays empty until showSaved fills it, and its text can
// be selected so the path can be copied.
QWidget* CorrectionReportView::savedPage() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("savedPage"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->setContentsMargins(20, 20, 20, 20);
    auto* heading = new QLabel(tr("Report saved"), page);
    heading->setObjectName(QStringLiteral("savedHeading"));
    heading->setFont(scaledFont(this, 1.35, QFont::DemiBold));
    column->addWidget(heading);
    savedText_ = wrappingLabel(QString(), page);
    savedText_->setObjectName(QStringLiteral("savedText"));
    savedText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(savedText_);
    column->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    closeButton_ = new QPushButton(tr("Close"), page);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setDefault(true);
    connect(closeButton_, &QPushButton::clicked, this, &CorrectionReportView::cancel);
    row->addWidget(closeButton_);
    column->addLayout(row);
    return page;
}

void CorrectionReportView::showSaved() {
    // Nothing is sent from here: the user is told where the report stays before the window goes.
    saved_ = true;
    const auto& file = feedback_.lastSavedFile();
    savedText_->setText(tr("It is kept on this computer only, as %1. Nothing was sent.")
                            .arg(shownPath(file ? *file : feedback_.queueFolder())));
    pages_->setCurrentIndex(1);
    closeButton_->setFocus();
}

bool CorrectionReportView::isRedacted() const {
    // Before editing the texts cannot differ, so the check is skipped.
    if (!isEditingText_) return false;
    if (!canonicallyEqual(originalEditor_->toPlainText(), originalShown_)) return true;
    // The produced editor exists only for a wrong change.
    return producedEditor_ != nullptr && !canonicallyEqual(producedEditor_->toPlainText(), producedShown_);
}

// Trimmed, so a suggestion of only spaces or line breaks cannot be sent.
bool CorrectionReportView::canSend() const { return !suggestion_->toPlainText().trimmed().isEmpty(); }

void CorrectionReportView::startEditing() {
    // Repeated calls do nothing, so the editors are created only once.
    if (isEditingText_) return;
    isEditingText_ = true;
    originalEditor_ = editableBox(originalShown_);
    originalEditor_->setObjectName(QStringLiteral("originalEditor"));
    styleBox(originalEditor_, kTextBoxHeight);
    // What the editor shows is the baseline: its line breaks may be written differently.
    originalShown_ = originalEditor_->toPlainText();
    // replaceWidget keeps the position and stretch of the old box; that box is then deleted later
    // and its pointer cleared.
    originalSlot_->replaceWidget(originalReadOnly_, originalEditor_);
    originalReadOnly_->deleteLater();
    originalReadOnly_ = nullptr;
    connect(originalEditor_, &QPlainTextEdit::textChanged, this, &CorrectionReportView::updateEditNotice);
    originalEditor_->installEventFilter(this);
    // producedSlot_ is null for a missed change, which has no produced text to edit.
    if (producedSlot_ != nullptr) {
        producedEditor_ = editableBox(producedShown_);
        producedEditor_->setObjectName(QStringLiteral("producedEditor"));
        styleBox(producedEditor_, kTextBoxHeight);
        producedShown_ = producedEditor_->toPlainText();
        producedSlot_->replaceWidget(producedReadOnly_, producedEditor_);
        producedReadOnly_->deleteLater();
        producedReadOnly_ = nullptr;
        connect(producedEditor_, &QPlainTextEdit::textChanged, this, &CorrectionReportView::updateEditNotice);
        producedEditor_->installEventFilter(this);
    }
    editButton_->hide();
    editNotice_->show();
    // Sets the first notice text and symbol, since no textChanged has fired yet.
    updateEditNotice();
    originalEditor_->setFocus();
}

void CorrectionReportView::send() {
    const std::string original = submittedText(originalEditor_, originalShown_, record_.original);
    // With no produced editor this always yields the record's corrected text.
    const std::string produced = submittedText(producedEditor_, producedShown_, record_.corrected);
    // The suggestion and note are trimmed before sending; toStdString yields UTF-8.
    const std::string suggested = suggestion_->toPlainText().trimmed().toStdString();
    const std::string note = note_->toPlainText().trimmed().toStdString();
    // submit returns an error only on failure; the window then stays open with the message, and
    // Send can be tried again.
    if (const auto error = feedback_.submit(record_, original, produced, suggested, note)) {
        errorMessage_ = error->localizedDescription();
        errorText_->setText(*errorMessage_);
        errorRow_->show();
        return;
    }
    // Without an endpoint, success means the report was saved, so the saved page is shown instead
    // of closing.
    if (!feedback_.hasEndpoint()) {
        showSaved();
        return;
    }
    if (onClose_) onClose_();
}

bool CorrectionReportView::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the suggestion, the note and the editors; Ctrl+Return is consumed even when
    // sending is not allowed, so the box never inserts a line for it.
    if (!saved_ && event->type() == QEvent::KeyPress && isSendKey(*static_cast<QKeyEvent*>(event))) {
        if (canSend()) send();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Return typed inside a text area becomes a new line there and does not arrive here; Return on a
// focused Cancel is taken by that button.
void CorrectionReportView::keyPressEvent(QKeyEvent* event) {
    // Keys that no field took: Escape cancels, Return or Ctrl+Return is the default action.
    const bool plainReturn = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
                             (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancel();
    } else if (saved_ && plainReturn) {
        cancel();
    } else if (plainReturn || isSendKey(*event)) {
        if (canSend()) send();
    } else {
        QWidget::keyPressEvent(event);
    }
}

void CorrectionReportView::cancel() {
    // The same path serves Cancel, Escape and Close; the callback decides what closing means.
    if (onClose_) onClose_();
}

QWidget* CorrectionReportView::field(const QString& caption, QWidget* content) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* label = new QLabel(caption, box);
    label->setFont(scaledFont(this, 0.9, QFont::DemiBold));
    setSecondary(label);
    // Tied to the content as buddy, so the caption's mnemonic focuses it and it is described by
    // the caption.
    label->setBuddy(content);
    column->addWidget(label);
    column->addWidget(content, 1);  // any room the field is given goes to its content
    return box;
}

QPlainTextEdit* CorrectionReportView::editableBox(const QString& text) {
    auto* box = new QPlainTextEdit(this);
    box->setPlainText(text);
    // Tab moves to the next field rather than inserting a tab character.
    box->setTabChangesFocus(true);
    return box;
}

QTextEdit* CorrectionReportView::readOnlyBox() {
    auto* box = new QTextEdit(this);
    box->setReadOnly(true);
    // Read-only but still selectable, so the user can copy from it.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    box->setTabChangesFocus(true);
    box->document()->setDocumentMargin(6);
    return box;
}

void CorrectionReportView::updateEditNotice() {
    // Called on every edit of either editor, so the notice switches to the redacted wording as
    // soon as a text differs and back once it is restored.
    const bool redacted = isRedacted();
    const qreal ratio = devicePixelRatioF();
    editSymbol_->setPixmap(redacted ? ReportSymbols::eyeSlash(kSymbolSize, ratio, secondaryColour(this))
                                    : ReportSymbols::pencil(kSymbolSize, ratio, secondaryColour(this)));
    editText_->setText(redacted ? tr("Edited. The technical details are left out of this report, because they "
                                     "describe the text you removed.")
                                : tr("Remove anything you'd rather not share. Editing means we can't reproduce the "
                                     "correction automatically."));
}

void CorrectionReportView::updateSendButton() { sendButton_->setEnabled(canSend()); }

void CorrectionReportView::updateNoteHeight() {
    // Two lines to start with, growing to three; longer notes scroll.
    const int lineHeight = note_->fontMetrics().lineSpacing();
    // lineCount counts blocks, so two explicit lines count two even if neither wraps.
    const int lines = std::clamp(static_cast<int>(note_->document()->lineCount()), 2, 3);
    int wrapped = 0;
    for (QTextBlock block = note_->document()->begin(); block.isValid(); block = block.next()) {
        // Counts laid-out lines per block, at least 1 each, so a single paragraph that wraps onto
        // four lines counts 4.
        wrapped += std::max(1, block.layout() != nullptr ? block.layout()->lineCount() : 1);
    }
    const int shown = std::clamp(std::max(lines, wrapped), 2, 3);
    const int frame = 2 * note_->frameWidth() + static_cast<int>(2 * note_->document()->documentMargin());
    // With a line spacing of 16, a frame width of 1 and a margin of 4, three lines give 48 + 2 + 8
    // + 2 = 60 pixels.
    note_->setFixedHeight(shown * lineHeight + frame + 2);
}

std::string CorrectionReportView::submittedText(QPlainTextEdit* box, const QString& shownAtStart,
                                                const std::string& recorded) const {
    // An untouched (or restored) box sends the record's own bytes: what the box shows may
    // differ from them in ways the user never made (line-break forms, composition).
    if (box == nullptr || canonicallyEqual(box->toPlainText(), shownAtStart)) return recorded;
    // Only an edited box sends its own text, converted to UTF-8.
    return box->toPlainText().toStdString();
}

}  // namespace tarnovel
