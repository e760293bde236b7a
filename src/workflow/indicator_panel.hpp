#pragma once

#include <QWidget>

#include <functional>

namespace tarnovel {

class CorrectionIndicatorCard;
class IndicatorModel;
class IndicatorReportTarget;

// The indicator's window: frameless, above other windows (also full-screen ones), on every
// workspace, never focused; it takes clicks only inside the report button's clickable
// rectangle while it is interactive, and lets every other click through to the windows
// below. Opaque (no shadow, shaped to the card) when no compositing manager runs.
class IndicatorPanel final : public QWidget {
    Q_OBJECT

public:
    explicit IndicatorPanel(IndicatorModel& model);
    ~IndicatorPanel() override;

    void setInteractive(bool interactive);
    bool isInteractive() const { return interactive_; }
    // Runs for a press inside the clickable rectangle while interactive.
    std::function<void()> onClick;

    CorrectionIndicatorCard& card() const { return *card_; }
    // The report button's tooltip, accessible name and press action; shown while interactive.
    IndicatorReportTarget& reportTarget() const { return *reportTarget_; }

    // Shows the panel without activating it and applies the input shape and the look that
    // suits the compositor now.
    void orderFront();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyInputShape();
    void applyLook();

    CorrectionIndicatorCard* card_;
    IndicatorReportTarget* reportTarget_;
    bool interactive_ = false;
};

}  // namespace tarnovel
