#pragma once

#include "workflow/indicator_presentation.hpp"

#include <QFont>
#include <QTransform>
#include <QWidget>

#include <memory>

namespace tarnovel {

class IndicatorModel;

// Draws the indicator's card over the whole panel (312 × 90, the card 268 × 46 centred): a
// spinner or an outcome symbol, a title, an optional subtitle and, while the model offers
// reporting, the report button. It only draws and animates; the panel takes the clicks.
class CorrectionIndicatorCard final : public QWidget {
    Q_OBJECT

public:
    explicit CorrectionIndicatorCard(const IndicatorModel& model, QWidget* parent = nullptr);
    ~CorrectionIndicatorCard() override;

    // The card's texts for `presentation` (the subtitle may be empty), in the interface
    // language; a failure's title is shown as given. Whoever gives the card a failure title
    // translates it in this class's context with the disambiguation "failure title", so that
    // every text the card can show stands in one place of the catalogue, where a test
    // measures them all.
    static QString title(const IndicatorPresentation& presentation);
    static QString subtitle(const IndicatorPresentation& presentation);
    static QString reportButtonLabel();
    // The title's and the subtitle's font over the widget font `base`, and the width the texts
    // have beside the icon (less while the report button shows); a longer text is cut at its
    // end.
    static QFont titleFont(QFont base);
    static QFont subtitleFont(QFont base);
    static qreal textRoom(bool withReportButton);

    // Opaque: drawn without translucency and shadow, for a desktop without a compositor.
    void setOpaque(bool opaque);
    bool isOpaque() const { return opaque_; }

    // Jumps every running animation to its end (screenshots, tests).
    void finishAnimations();
    // Holds a running change of content at `progress` (0 to 1) of its time (screenshots,
    // tests); nothing when no change runs.
    void holdSwapAt(qreal progress);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Animations;

    QTransform presenceTransform() const;
    void updateMask();
    void updateSpinner();

    const IndicatorModel& model_;
    IndicatorPresentation shownPresentation_;
    std::unique_ptr<Animations> animations_;
    bool opaque_ = false;
};

}  // namespace tarnovel
