#pragma once

#include "platform/update/updater.hpp"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tarnovel {

// The small window that shows the result of an update check the user started: the check
// running, up to date, a newer version with a button that opens its page in the browser, or
// the failure. It never installs anything: it says where updates come from on this system.
class UpdateWindow final : public QWidget, public platform::UpdateUserDriver {
    Q_OBJECT

public:
    enum class Showing { nothing, checking, upToDate, updateFound, failure };

    explicit UpdateWindow(QWidget* parent = nullptr);

    void showChecking() override;
    void showUpToDate(const std::string& currentVersion) override;
    void showUpdateFound(const platform::UpdateItem& update) override;
    void showFailure(const platform::UpdateError& error) override;

    Showing showing() const { return showing_; }
    QString headline() const;
    QString detail() const;
    // The page "Open Release Notes" opens; empty unless an update is shown.
    const QUrl& releaseNotes() const { return releaseNotes_; }

    // Called when the user closes the window (its button or the title bar).
    std::function<void()> onClosed;

    // How a failure is explained to the user.
    static QString failureText(platform::UpdateErrorCode code);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void present(Showing showing, const QString& headline, const QString& detail);
    void openReleaseNotes();

    Showing showing_ = Showing::nothing;
    QUrl releaseNotes_;
    QLabel* icon_;
    QLabel* headline_;
    QLabel* detail_;
    QLabel* source_;
    QProgressBar* progress_;
    QPushButton* openNotes_;
    QPushButton* close_;
};

}  // namespace tarnovel
