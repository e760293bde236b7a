/*
 * Builds the onboarding window's contents once, top to bottom, in the constructor, then keeps only
 * the permission row, the finish button and the closing hint live; refresh() redraws all three.
 * refresh() runs when the model store's state changes, when the shortcut keys change, and when the
 * once-a-second permission poll sees a different trust value. The poll runs only between showEvent
 * and hideEvent, and each show also asks the store to start its download. Finish is enabled once
 * the store has a ready folder or the build has no model download; the button, or Return or Enter
 * while it is enabled, calls onFinish.
 */
#include "shell/onboarding_view.hpp"

#include "app/app_info.hpp"
#include "diagnostics/diagnostics.hpp"
#include "models/model_release.hpp"
#include "models/model_status_text.hpp"
#include "models/model_status_view.hpp"
#include "models/model_store.hpp"
#include "shell/settings_symbols.hpp"
#include "shell/settings_text_style.hpp"
#include "workflow/shortcut_display.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tarnovel {
namespace {

using TextStyle::Role;

QString displayName() { return QString::fromStdString(AppInfo::displayName()); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The mark: "T" regular and "Ť" bold, 32 points, in the accent colour.
QLabel* mark(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("mark");
    label->setTextFormat(Qt::RichText);
    const QString accent = parent->palette().color(QPalette::Highlight).name();
    label->setText(QStringLiteral("<span style=\"font-size:32pt; color:%1;\">T<b>Ť</b></span>").arg(accent));
    return label;
}

}  // namespace

// isTrusted_ reads trust_ after trust_ has been moved in, which works only because trust_ is
// declared before isTrusted_ in the class. Without an isTrusted call the window starts as not
// trusted.
OnboardingView::OnboardingView(ModelStore& store, ShortcutDisplay& shortcut, AccessibilityTrustCalls trust,
                               std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      store_(store),
      shortcut_(shortcut),
      trust_(std::move(trust)),
      onFinish_(std::move(onFinish)),
      isTrusted_(trust_.isTrusted ? trust_.isTrusted() : false) {
    setObjectName("onboardingWindow");
    setWindowTitle(tr("Welcome to %1").arg(displayName()));
    // The fixed size, together with the title-and-close-only window flags, leaves the user no way
    // to resize the window.
    setFixedSize(460, 560);
    setWindowIcon(Symbols::windowIcon());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);

    // 1. Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(mark(this), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(TextStyle::label(displayName(), Role::title, false, false, this));
    titles->addWidget(TextStyle::label(
        tr("Type Bosnian without diacritics. One shortcut restores č, ć, ž, š and đ - and fixes je/ije."),
        Role::body, true, true, this));
    header->addLayout(titles, 1);
    column->addLayout(header);

    // 2-5. The model; a build without a model download says what it corrects with instead.
    column->addWidget(divider(this));
    // This one flag chooses both the heading and the paragraph, and the same store call drives
    // modelUnavailable(), which gates the finish button. In the download text, the size's spaces
    // become no-break spaces, so the number and its unit stay on one line.
    const bool download = store_.downloadConfigured();
    auto* modelHeading = TextStyle::label(download ? tr("Download the language model") : tr("Correcting on this computer"),
                                          Role::headline, false, false, this);
    modelHeading->setObjectName("modelHeading");
    column->addWidget(modelHeading);
    // The size is always this release's "818.2 MB", which takes "an" in English.
    auto* modelText = TextStyle::label(
        download ? tr("%1 uses an %2 language model to work out which words need diacritics. It downloads once, "
                      "stays on this computer, and does the correcting here - nothing you type or select is ever sent "
                      "anywhere.")
                       .arg(displayName(),
                            ModelStatusText::formattedBytes(ModelRelease::expectedBytes).replace(' ', QChar(0x00A0)))
                 : tr("%1 works out which words need diacritics with its dictionary and context model, and does the "
                      "correcting here - nothing you type or select is ever sent anywhere.")
                       .arg(displayName()),
        Role::callout, true, true, this);
    modelText->setObjectName("modelText");
    column->addWidget(modelText);
    // No pointer to the status view is kept; it is handed the store and display name, so refresh()
    // never touches it.
    column->addWidget(new ModelStatusView(store_, displayName(), this));

    // 6-9. The permission.
    column->addWidget(divider(this));
    column->addWidget(TextStyle::label(tr("Grant Accessibility access"), Role::headline, false, false, this));
    // Crash reports are named only in a build that can send them.
    auto* permissionExplanation = TextStyle::label(
        Diagnostics::hasReportingAddress()
            ? tr("%1 needs Accessibility permission to read text you've selected and replace it with the corrected "
                 "version. Your text is corrected entirely on this computer, and is never sent anywhere unless you "
                 "choose to report a wrong correction. The app sends anonymous crash reports so we can fix what "
                 "breaks; these contain no text you have typed or corrected.")
                  .arg(displayName())
            : tr("%1 needs Accessibility permission to read text you've selected and replace it with the corrected "
                 "version. Your text is corrected entirely on this computer, and is never sent anywhere unless you "
                 "choose to report a wrong correction.")
                  .arg(displayName()),
        Role::callout, true, true, this);
    permissionExplanation->setObjectName("permissionExplanation");
    column->addWidget(permissionExplanation);
    auto* permissionRow = new QHBoxLayout;
    permissionRow->setSpacing(8);
    // The permission icon and text start empty; the refresh() call at the end of the constructor
    // fills them.
    permissionIcon_ = new QLabel(this);
    permissionIcon_->setObjectName("permissionIcon");
    permissionText_ = TextStyle::label(QString(), Role::body, false, false, this);
    permissionText_->setObjectName("permissionText");
    permissionRow->addWidget(permissionIcon_, 0, Qt::AlignVCenter);
    permissionRow->addWidget(permissionText_, 1, Qt::AlignVCenter);
    column->addLayout(permissionRow);
    // There is no list of permitted applications to point to on this desktop: the control's
    // own note says what it switched on.

    // 11. The buttons.
    auto* buttons = new QHBoxLayout;
    // The button starts from the trust value read at construction and the stored "has requested"
    // flag; after that, refresh() keeps its trust in step through setTrusted.
    permissionButton_ = new AccessibilityPermissionButton(isTrusted_, AccessibilityPermissionButton::storedHasRequested(),
                                                          trust_, this);
    buttons->addWidget(permissionButton_, 1, Qt::AlignTop);
    buttons->addStretch(0);
    finish_ = new QPushButton(this);
    finish_->setObjectName("finish");
    finish_->setDefault(true);
    buttons->addWidget(finish_, 0, Qt::AlignTop | Qt::AlignRight);
    column->addLayout(buttons);
    // onFinish_ may be empty, so it is checked before each call.
    connect(finish_, &QPushButton::clicked, this, [this] {
        if (onFinish_) onFinish_();
    });
    // Return presses the finish button, as a window's default button.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Return and Enter each get a window-wide shortcut. A press clicks finish only while it is
        // enabled, that is once a model is ready or none can be downloaded, so Return cannot skip
        // the model download.
        auto* press = new QShortcut(QKeySequence(key), this);
        connect(press, &QShortcut::activated, finish_, [this] {
            if (finish_->isEnabled()) finish_->click();
        });
    }

    // 12. The closing hint.
    closingHint_ = TextStyle::label(QString(), Role::caption, true, true, this);
    closingHint_->setObjectName("closingHint");
    closingHint_->setContentsMargins(0, 4, 0, 0);
    column->addWidget(closingHint_);
    // The stretch takes the spare height, keeping the sections packed at the top of the fixed-size
    // window.
    column->addStretch(1);

    // The timer is only configured here; showEvent starts it and hideEvent stops it, so the trust
    // call is never polled for a hidden window.
    pollTimer_.setInterval(1000);
    connect(&pollTimer_, &QTimer::timeout, this, [this] {
        // setTrusted ignores an unchanged value, so the poll causes a refresh() only when the
        // permission actually flips.
        if (trust_.isTrusted) setTrusted(trust_.isTrusted());
    });
    connect(&store_, &ModelStore::stateChanged, this, &OnboardingView::refresh);
    connect(&shortcut_, &ShortcutDisplay::keysChanged, this, &OnboardingView::refresh);
    // This call must come last: refresh() dereferences every widget pointer set above, and it also
    // gives the finish button and closing hint their first text.
    refresh();
}

OnboardingView::~OnboardingView() = default;

// A build without a model download can never install a model; it corrects without one, so
// setup does not wait for it.
static bool modelUnavailable(const ModelStore& store) { return !store.downloadConfigured(); }

// The model hint wins first. For example, with no ready folder and a download configured, the keys
// are never consulted. Otherwise, bound keys are named in the text, and a removed shortcut gets
// the generic sentence.
QString OnboardingView::closingHint() const {
    if (!store_.readyDirectory() && !modelUnavailable(store_))
        return tr("Setup finishes once the model has downloaded. You can leave this window open.");
    if (const auto& keys = shortcut_.keys())
        return tr("The shortcut is %1. Select text in any app, press the shortcut, and watch diacritics fall into place.")
            .arg(*keys);
    return tr("Select text in any app, press your shortcut, and watch diacritics fall into place.");
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // This runs on every show, including re-showing a window the user closed. Starting the
    // download is left to the store, which decides from its own state whether one is needed.
    store_.startDownloadIfNeeded();
    // Until the first tick the permission keeps the value read at construction.
    pollTimer_.start();
}

void OnboardingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The poll stops while hidden, so isTrusted_ can be stale until the next show's first tick.
    pollTimer_.stop();
}

void OnboardingView::setTrusted(bool trusted) {
    if (isTrusted_ == trusted) return;
    isTrusted_ = trusted;
    refresh();
}

// The finish text follows the permission, but its enabled state follows only the model. The user
// can therefore skip the permission ("Skip for Now") but not a pending download.
void OnboardingView::refresh() {
    const qreal ratio = devicePixelRatioF();
    // Icons are drawn at 18 logical pixels, scaled by the widget's device pixel ratio, so they
    // stay sharp on high-density screens.
    const int size = 18;  // as the model row's icons
    if (isTrusted_) {
        permissionIcon_->setPixmap(Symbols::status(Symbols::Status::checkmark, Symbols::green, size, ratio));
        permissionText_->setText(tr("Permission granted"));
    } else {
        permissionIcon_->setPixmap(Symbols::status(Symbols::Status::exclamation, Symbols::orange, size, ratio));
        permissionText_->setText(tr("Permission not yet granted"));
    }
    permissionButton_->setTrusted(isTrusted_);
    finish_->setText(isTrusted_ ? tr("Get Started") : tr("Skip for Now"));
    finish_->setEnabled(store_.readyDirectory().has_value() || modelUnavailable(store_));
    closingHint_->setText(closingHint());
}

}  // namespace tarnovel
