#pragma once

#include "feedback/correction_record.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedLayout;
class QTextEdit;
class QTextDocument;
class QVBoxLayout;

namespace tarnovel {

class CorrectionFeedback;

// The form of the report window: what was selected and, for a wrong change, what came out
// with the changed words marked; what it should have been; an optional note. The user may
// edit both texts to take out anything sensitive, and is told that an edited report goes
// without its technical details. Send hands everything to the report service. A build that
// sends nothing saves the report instead, and the window then says where it is kept.
class CorrectionReportView final : public QWidget {
    Q_OBJECT

public:
    CorrectionReportView(CorrectionRecord record, CorrectionFeedback& feedback, std::function<void()> onClose,
                         QWidget* parent = nullptr);

    // The run's output as styled text: each token that changed on a yellow background in a
    // semibold face; the plain corrected text when there are no decisions.
    static void correctedHighlighted(const CorrectionRecord& record, QTextDocument& into);

    QString suggestionPrompt() const;
    QString footnote() const;

    bool isEditingText() const { return isEditingText_; }
    // True once an edited text differs from the record's (by canonical equivalence).
    bool isRedacted() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    bool canSend() const;

    // The edit button: the selected and the produced texts become editable, for good.
    void startEditing();
    // Submits the report and closes the window on success (a build that sends nothing first
    // shows where the report is kept, until Close); shows the error otherwise.
    void send();
    bool isShowingSaved() const { return saved_; }
    void cancel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* field(const QString& caption, QWidget* content);
    // What replaces the form once a report that is not sent has been saved.
    QWidget* savedPage();
    void showSaved();
    // Shaped by styleBox once it has its name.
    QPlainTextEdit* editableBox(const QString& text);
    QTextEdit* readOnlyBox();
    void updateEditNotice();
    void updateSendButton();
    void updateNoteHeight();
    // The text to submit: the record's own bytes unless the user changed the box's text.
    std::string submittedText(QPlainTextEdit* box, const QString& shownAtStart, const std::string& recorded) const;

    const CorrectionRecord record_;
    CorrectionFeedback& feedback_;
    const std::function<void()> onClose_;
    bool isEditingText_ = false;
    std::optional<QString> errorMessage_;

    QPushButton* editButton_ = nullptr;
    QWidget* editNotice_ = nullptr;
    QLabel* editSymbol_ = nullptr;
    QLabel* editText_ = nullptr;
    QVBoxLayout* originalSlot_ = nullptr;
    QVBoxLayout* producedSlot_ = nullptr;
    QWidget* originalReadOnly_ = nullptr;
    QWidget* producedReadOnly_ = nullptr;
    QPlainTextEdit* originalEditor_ = nullptr;
    QPlainTextEdit* producedEditor_ = nullptr;
    QString originalShown_;
    QString producedShown_;
    QPlainTextEdit* suggestion_ = nullptr;
    QPlainTextEdit* note_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QLabel* savedText_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    bool saved_ = false;
};

}  // namespace tarnovel
