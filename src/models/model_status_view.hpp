#pragma once

#include "models/model_store.hpp"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnovel {

// The block that shows the model's state where the user manages the model: an icon and the
// headline, then by state a progress bar, the error's detail with Try Again, or Download.
// Rebuilt whenever the store's state changes. A build without a model download shows, instead
// of an absent model, that it corrects with its dictionary and context model: a green check,
// no button.
class ModelStatusView final : public QWidget {
    Q_OBJECT

public:
    enum class Icon { downloadFilled, downloadOutline, checkmark, exclamation };

    // `displayName` is the application's display name, used in one error detail.
    ModelStatusView(ModelStore& store, QString displayName, QWidget* parent = nullptr);

    Icon icon() const { return icon_; }
    QColor tint() const { return tint_; }

private:
    void rebuild(const ModelState& storeState);
    void act();

    ModelStore& store_;
    const QString displayName_;
    Icon icon_ = Icon::downloadOutline;
    QColor tint_;
    QLabel* iconLabel_;
    QLabel* headline_;
    QProgressBar* progress_;
    QLabel* detail_;
    QPushButton* action_;
};

}  // namespace tarnovel
