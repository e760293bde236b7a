#include "feedback/correction_report_window.hpp"

#include "feedback/correction_feedback.hpp"
#include "platform/log/system_log.hpp"

namespace tarnovel {

CorrectionReportPresenter& CorrectionReportPresenter::shared() {
    static CorrectionReportPresenter* const instance = new CorrectionReportPresenter(CorrectionFeedback::shared());
    return *instance;
}

CorrectionReportPresenter::CorrectionReportPresenter(CorrectionFeedback& feedback, QObject* parent)
    : QObject(parent), feedback_(feedback) {}

CorrectionReportPresenter::~CorrectionReportPresenter() { closeWindow(); }

void CorrectionReportPresenter::show() {
    if (!feedback_.lastCorrection()) {
        SystemLog::write("[Tarnovel] report requested with nothing held");
        return;
    }
    closeWindow();
}

void CorrectionReportPresenter::closeWindow() {
    if (window_) {
        window_->close();
        delete window_.data();
    }
    window_ = nullptr;
}

}  // namespace tarnovel
