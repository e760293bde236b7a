#pragma once

#include "app/app_state.hpp"
#include "models/model_state.hpp"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class QWidgetAction;

namespace tarnovel {

// The tray's menu: the application's name, a one-line status and the commands that do not
// live in the windows (finishing the setup, reporting the last correction, updates, the
// settings window, quitting). It keeps no state of its own: it is rebuilt from what it is
// shown each time one of the observed objects announces a change, except that a change of the
// status line alone is made in place, so an open menu keeps its highlighted item. Main thread
// only.
class MenuBarContent final : public QObject {
    Q_OBJECT

public:
    // Everything the menu shows, read from the application's objects.
    struct Model {
        bool modelInstalled = false;             // the store has a ready folder
        // "Finish Setup…": while no model is installed in a build that can download one, and
        // in a build without a model download until onboarding is finished.
        bool offerFinishSetup = false;
        QString statusLine;                      // statusText() of the current values
        bool canReport = false;                  // a last correction is remembered
        long long queuedReports = 0;             // reports waiting to be sent
        // False without a report endpoint: saved reports are never sent, so no line says
        // they wait to be.
        bool reportsAreSent = true;
        std::optional<QString> pendingUpdate;    // version text of an update found
        bool canCheckForUpdates = false;

        friend bool operator==(const Model&, const Model&) = default;
    };

    // What the status line is made of.
    struct StatusInputs {
        bool modelInstalled = false;
        ModelState modelState;
        // False in a build without a model download: corrections then run without the
        // language model, and the line is the application's status, as with a model.
        bool modelDownloadConfigured = true;
        AppState::Status status = AppState::Status::idle();
        std::optional<std::string> lastErrorMessage;
        std::optional<QString> shortcutKeys;     // none: the user removed the shortcut
    };

    // What the items do.
    struct Actions {
        std::function<void()> finishSetup;      // the onboarding window
        std::function<void()> reportLastCorrection;
        std::function<void()> checkForUpdates;  // both update items
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    // `read` gives the current values each time the menu is rebuilt.
    MenuBarContent(std::function<Model()> read, Actions actions, QObject* parent = nullptr);
    ~MenuBarContent() override;

    QMenu& menu() { return *menu_; }
    const Model& shown() const { return shown_; }

    // The first rule that matches: without an installed model in a build that can download
    // one, the store's headline; else by the application's status.
    static QString statusText(const StatusInputs& inputs);
    // Whether "Finish Setup…" is offered (see Model::offerFinishSetup).
    static bool offersFinishSetup(bool modelInstalled, bool modelDownloadConfigured, bool onboardingCompleted);

public slots:
    // Reads the values again and updates the menu when they changed.
    void refresh();

signals:
    // After each change of the menu; the tray follows the status line in its tooltip.
    void rebuilt();

private:
    void build();

    std::function<Model()> read_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    Model shown_;
    QWidgetAction* statusLine_ = nullptr;  // owned by the menu
    bool built_ = false;
};

// The tray icon for a status: the application's mark while idle, a circle with three dots
// while a correction runs, a warning triangle after a failure. Drawn in code at the usual
// tray sizes, in a dark ink for light panels or a light ink for dark ones.
namespace MenuBarIcon {

enum class Ink { dark, light };

QIcon icon(const AppState::Status& status, Ink ink);
// The main ink, from the application palette; the icon rims it with the other ink, so that
// it reads on light and dark panels alike.
Ink inkForPalette();
// One rendering, `size` pixels square.
QImage render(const AppState::Status& status, Ink ink, int size);

}  // namespace MenuBarIcon
}  // namespace tarnovel
