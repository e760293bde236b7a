#pragma once

#include <QPointer>
#include <QWidget>

class QMessageBox;
class QPushButton;

namespace tarnovel {

class ModelStore;

// The Model tab: the model's state with its own download and retry controls, the version,
// and, while a model is installed, "Remove and Download Again" behind a confirmation. The
// store's state drives everything; coming on screen the tab asks the store to re-read the disk.
class SettingsModelTab final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsModelTab(ModelStore& store, QWidget* parent = nullptr);

    QPushButton* removeButton() const { return remove_; }
    // The confirmation while it is open; null otherwise.
    QMessageBox* confirmation() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void confirmRemoval();
    void refresh();

    ModelStore& store_;
    QPushButton* remove_;
    QPointer<QMessageBox> confirmation_;
};

}  // namespace tarnovel
