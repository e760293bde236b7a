#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tarnovel {

class CorrectionFeedback;

// Owns the one report window. `show()` opens a new window on the last correction held by
// the report service, replacing any window open before; with nothing held it only logs.
class CorrectionReportPresenter final : public QObject {
    Q_OBJECT

public:
    // The process-wide presenter, over the process-wide report service.
    static CorrectionReportPresenter& shared();

    explicit CorrectionReportPresenter(CorrectionFeedback& feedback, QObject* parent = nullptr);
    ~CorrectionReportPresenter() override;

    void show();

    // The window opened last, while it exists (closed from its title bar it is only hidden).
    QWidget* window() const { return window_.data(); }

private:
    void closeWindow();

    CorrectionFeedback& feedback_;
    QPointer<QWidget> window_;
};

}  // namespace tarnovel
