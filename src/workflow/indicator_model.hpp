#pragma once

#include "workflow/indicator_presentation.hpp"

#include <QObject>

#include <functional>

namespace tarnovel {

// The state the indicator's card draws. Each setter signals only a real change. Main thread.
class IndicatorModel final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts as working(correcting).
    const IndicatorPresentation& presentation() const { return presentation_; }
    void setPresentation(IndicatorPresentation presentation);

    // True while the card is meant to be visible; the card animates its entry and exit.
    bool isOnScreen() const { return isOnScreen_; }
    void setOnScreen(bool onScreen);

    // True while the card offers reporting (shows the report button).
    bool canReport() const { return canReport_; }
    void setCanReport(bool canReport);

    // The card's report action; set by the indicator.
    std::function<void()> onReport;

signals:
    void presentationChanged();
    void isOnScreenChanged();
    void canReportChanged();

private:
    IndicatorPresentation presentation_;
    bool isOnScreen_ = false;
    bool canReport_ = false;
};

}  // namespace tarnovel
