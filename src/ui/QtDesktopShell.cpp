/*
 * Builds the application's windows and menus on Qt Widgets and turns their commands into signals,
 * windows or the quit sequence. The windows and the pill are made when first asked for and kept in
 * raw pointers, where null means not built yet. The pill binds to whatever state appState()
 * returns at that moment, so the controller's state has to be set before setupFloatingPillWidget()
 * runs. Settings and history share one window, into which showSettings() puts a fresh view on each
 * later call. Quitting goes through applicationShouldTerminate(), which drives a QuitSteps object
 * that has to outlive the shell.
 */
#include "ui/QtDesktopShell.h"

#include "platform/AccessibilityPermissions.h"
#include "recording/AppState.h"
#include "support/Log.h"
#include "support/Messages.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"
#include "ui/AccessibilityModalView.h"
#include "ui/AppBrand.h"
#include "ui/FloatingPanel.h"
#include "ui/FloatingPillWidget.h"
#include "ui/Palettes.h"
#include "ui/PillStyle.h"
#include "ui/SettingsView.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <utility>

namespace kelto {

namespace {

// Uses the primary screen's available area, which leaves out task bars and docks; without a screen
// the window stays where it is. For an area of 1920 x 1040 at the origin, QRect::center() is (959,
// 519), so a 480 x 430 window moves to (719, 304). The size has to be settled before the call.
void centreOnScreen(QWidget* window)
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

// Works for a hidden window and for one already open behind others: raising changes the stacking
// order, activating asks for the keyboard focus.
void bringToFront(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// Sends an editing command to the focused widget (undo, redo, cut, copy, paste, selectAll).
void sendToFocus(const char* slot)
{
    // The slot is looked up by name at run time, so any focused widget that has it will do.
    // Without a focused widget nothing happens, and on a widget lacking the slot the call merely
    // fails.
    if (QWidget* w = QApplication::focusWidget())
        QMetaObject::invokeMethod(w, slot);
}

// Quitting with nothing to wait for.
class EndEventLoop final : public QuitSteps {
public:
    void cancelRecording() override {}
    // This step and the next call their continuation before returning, so with these steps a quit
    // request reaches quit() within applicationShouldTerminate() itself.
    void pauseDownload(std::function<void()> settled) override { settled(); }
    void unloadEngine(std::function<void()> done) override { done(); }
    // QCoreApplication::quit() would come back as another quit request.
    void quit() override { QCoreApplication::exit(0); }
};

QuitSteps& endEventLoop()
{
    // Stateless, and it must outlive any shell: quit continuations hold it after the shell is gone.
    static EndEventLoop steps;
    return steps;
}

} // namespace

// The services are copied into the shell. quitSteps_ starts at the shared default and so is never
// null, which lets quitting skip a null check.
QtDesktopShell::QtDesktopShell(const WindowServices& services, QObject* parent)
    : QObject(parent), services_(services), quitSteps_(&endEventLoop())
{
}

// These widgets have no QObject parent that would delete them. The settings window takes its view
// and menu bar along as children; the tray icon is a child of the shell and goes later, with the
// QObject base. Deleting a pointer that is still null does nothing.
QtDesktopShell::~QtDesktopShell()
{
    delete settingsWindow_;
    delete accessibilityWindow_;
    delete panel_;
    delete statusMenu_;
}

void QtDesktopShell::applyAppearance(Appearance appearance) { palettes::apply(appearance); }

void QtDesktopShell::setRegularActivationPolicy()
{
    // The tray keeps the application alive without a window.
    QApplication::setQuitOnLastWindowClosed(false);
}

void QtDesktopShell::setApplicationIcon()
{
    // A null icon is skipped so that it does not replace the window icon already in place.
    if (!AppBrand::icon().isNull())
        QApplication::setWindowIcon(QIcon(AppBrand::icon()));
}

// Works in either order with showSettings(): if the window exists the bar is added now, otherwise
// the flag makes showSettings() add it. The check on mainMenu_ keeps a second call from building a
// second bar.
void QtDesktopShell::setupStandardEditMenu()
{
    // The menu bar lives on the settings window; it is built with that window.
    wantsMainMenu_ = true;
    if (settingsWindow_ && !mainMenu_) {
        mainMenu_ = new QMenuBar(settingsWindow_);
        fillMainMenu(mainMenu_);
        settingsWindow_->layout()->setMenuBar(mainMenu_);
    }
}

void QtDesktopShell::fillMainMenu(QMenuBar* bar)
{
    QMenu* app = bar->addMenu(QStringLiteral("Kelto"));
    // The shell is the context object of the actions in these menus, so a triggered action cannot
    // call into a shell that has been destroyed.
    app->addAction(QStringLiteral("About Kelto"), this, [this] {
        QMessageBox::about(
            settingsWindow_, QStringLiteral("About Kelto"),
            QStringLiteral("Kelto %1\nDictation into any application.").arg(QApplication::applicationVersion()));
    });
    app->addSeparator();
    app->addAction(QStringLiteral("Settings..."), QKeySequence(Qt::CTRL | Qt::Key_Comma), this,
                   [this] { openSettingsWindow(); });
    app->addSeparator();
    app->addAction(QStringLiteral("Quit Kelto"), QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] { handleQuit(); });

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    edit->addAction(QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), this, [] { sendToFocus("undo"); });
    edit->addAction(QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), this,
                    [] { sendToFocus("redo"); });
    edit->addSeparator();
    edit->addAction(QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), this, [] { sendToFocus("cut"); });
    edit->addAction(QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), this, [] { sendToFocus("copy"); });
    edit->addAction(QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), this, [] { sendToFocus("paste"); });
    edit->addAction(QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), this,
                    [] { sendToFocus("selectAll"); });
}

AppState& QtDesktopShell::appState()
{
    // The fallback state is a child of the shell and is made only once. A state given through
    // setAppState() is not owned here.
    if (!appState_)
        appState_ = new AppState(this);
    return *appState_;
}

void QtDesktopShell::setupFloatingPillWidget()
{
    // A second call must not build another panel or connect the pill's signals twice.
    if (panel_)
        return;
    // The reference is handed to the pill and captured below, so a later setAppState() does not
    // reach a pill that is already built.
    AppState& state = appState();
    panel_ = new FloatingPanel(services_.scheduler);
    pill_ = new FloatingPillWidget(services_.scheduler, services_.recorder, state, services_.languages);
    connect(pill_, &FloatingPillWidget::pasteAndCloseRequested, this, &QtDesktopShell::pasteAndCloseRequested);
    connect(pill_, &FloatingPillWidget::closeRequested, this, &QtDesktopShell::cancelAndCloseRequested);
    connect(pill_, &FloatingPillWidget::dictationLanguageChosen, this, &QtDesktopShell::dictationLanguageChosen);
    panel_->setContentWidget(pill_);
    // The mode is read at each test, not stored, so clicks follow the form shown now. The
    // connection below has the panel update its input region whenever the mode changes.
    panel_->setHitTestCallback([&state](const QSizeF& size, const QPointF& point) {
        return pill::hitTestTopLeft(size, point, state.isQuickMode());
    });
    connect(&state, &AppState::isQuickModeChanged, panel_, &FloatingPanel::updateInputRegion);
    // The pill shows the controller's state and goes with it.
    connect(&state, &QObject::destroyed, this, [this] {
        // Both pointers are cleared so that the accessors return null, the destructor does not
        // delete the panel again, and setupFloatingPillWidget() does not take the pill for still
        // present.
        delete panel_;
        panel_ = nullptr;
        pill_ = nullptr;
    });
}

PillPanel* QtDesktopShell::pillPanel() { return panel_; }

void QtDesktopShell::setupStatusItem()
{
    if (statusItem_)
        return;
    statusItem_ = new QSystemTrayIcon(AppBrand::menuBarIcon(), this);
    statusItem_->setToolTip(AppBrand::menuBarIconDescription());
    // A QMenu accepts only a widget as parent and the shell is none; setContextMenu() does not
    // take ownership either, so the destructor deletes it.
    statusMenu_ = new QMenu;
    statusMenu_->addAction(QStringLiteral("Toggle Dictation"), this, [this] { handleToggleDictation(); });
    statusMenu_->addAction(QStringLiteral("History"), this, [this] { openHistoryWindow(); });
    statusMenu_->addSeparator();
    statusMenu_->addAction(QStringLiteral("Settings"), this, [this] { openSettingsWindow(); });
    statusMenu_->addSeparator();
    statusMenu_->addAction(QStringLiteral("Check Accessibility Permissions"), this, [this] { checkPermissions(); });
    statusMenu_->addSeparator();
    statusMenu_->addAction(QStringLiteral("Quit Kelto"), this, [this] { handleQuit(); });
    statusItem_->setContextMenu(statusMenu_);
    // A left click opens the same menu, as a menu-bar item does.
    connect(statusItem_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click. The context-menu request is left to setContextMenu(), so the
        // menu is not opened twice for it.
        if (reason == QSystemTrayIcon::Trigger)
            statusMenu_->popup(QCursor::pos());
    });
    statusItem_->show();
    qCInfo(lcStartup, "Status item shown");
}

// Each call returns a separate menu without a parent, which the shell keeps no pointer to; the
// caller has to see to its deletion.
QMenu* QtDesktopShell::applicationDockMenu()
{
    auto* menu = new QMenu;
    menu->addAction(QStringLiteral("Toggle Dictation"), this, [this] { handleToggleDictation(); });
    menu->addAction(QStringLiteral("History"), this, [this] { openHistoryWindow(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Settings"), this, [this] { openSettingsWindow(); });
    return menu;
}

void QtDesktopShell::showSettings(SettingsTab initialTab)
{
    // The window is built once and survives closing, since it has no delete-on-close attribute;
    // later calls take the other branch.
    if (!settingsWindow_) {
        settingsWindow_ = new QWidget(
            nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        settingsWindow_->setWindowTitle(QStringLiteral("Kelto — Settings"));
        auto* layout = new QVBoxLayout(settingsWindow_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Ties the window to its content's size hint: the user cannot resize it, and it follows
        // when a new view needs another size.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        if (wantsMainMenu_) {
            mainMenu_ = new QMenuBar(settingsWindow_);
            fillMainMenu(mainMenu_);
            layout->setMenuBar(mainMenu_);
        }
        settingsView_ = new SettingsView(initialTab, services_, settingsWindow_);
        forwardSettingsSignals(settingsView_);
        layout->addWidget(settingsView_);
        // Sizing comes before centring, because centreOnScreen() reads the window's width and
        // height.
        settingsWindow_->adjustSize();
        centreOnScreen(settingsWindow_);
    } else {
        // New content starts the window's transient state afresh; the window keeps its place.
        auto* fresh = new SettingsView(initialTab, services_, settingsWindow_);
        forwardSettingsSignals(fresh);
        // The old view has to be in the layout still when it is replaced; deleting it first would
        // remove it from there and leave the new view without a place.
        settingsWindow_->layout()->replaceWidget(settingsView_, fresh);
        delete settingsView_;
        settingsView_ = fresh;
    }
    bringToFront(settingsWindow_);
}

// Has to be called for each new view, as the connections end with the view they were made on. The
// request for the accessibility window is only passed on as a signal here; this function does not
// open that window.
void QtDesktopShell::forwardSettingsSignals(SettingsView* view)
{
    connect(view, &SettingsView::shortcutsChanged, this, &QtDesktopShell::shortcutsChanged);
    connect(view, &SettingsView::audioProcessingChanged, this, &QtDesktopShell::audioProcessingChanged);
    connect(view, &SettingsView::accessibilityModalRequested, this, &QtDesktopShell::accessibilityModalRequested);
}

void QtDesktopShell::showAccessibilityModal()
{
    // The work is handed to the scheduler, so a caller must not count on accessibilityWindow_
    // being set when this returns.
    services_.scheduler.post(this, [this] {
        if (!accessibilityWindow_) {
            auto* window = new QWidget(nullptr,
                                       Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
            window->setWindowTitle(QStringLiteral("Kelto"));
            window->setFixedSize(kAccessibilityWindowWidth, kAccessibilityWindowHeight);
            auto* layout = new QVBoxLayout(window);
            layout->setContentsMargins(0, 0, 0, 0);
            accessibilityWindow_ = window;
        }
        QWidget* window = accessibilityWindow_;
        // Empties the layout so that each call starts with a new view; takeAt(0) returns null once
        // nothing is left. A layout item does not own its widget, so both are deleted.
        while (QLayoutItem* item = window->layout()->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // The view lives in the window: the window is there whenever the view calls.
        auto* view =
            new AccessibilityModalView(services_.accessibilityTrust, services_.scheduler, [window] { window->hide(); });
        window->layout()->addWidget(view);
        // The width is fixed; the height follows the content (fonts, the session's steps).
        auto fit = [window, view] {
            window->setFixedSize(kAccessibilityWindowWidth, view->heightForWidth(kAccessibilityWindowWidth));
        };
        // Run once by hand before centring, which needs the final height; later content changes
        // run it through the signal.
        fit();
        // The connection ends when either the view or the window is destroyed, so the two captured
        // pointers are valid whenever this runs.
        QObject::connect(view, &AccessibilityModalView::contentChanged, window, fit);
        centreOnScreen(window);
        bringToFront(window);
    });
}

void QtDesktopShell::handleToggleDictation() { emit toggleDictationRequested(); }

void QtDesktopShell::checkPermissions()
{
    if (!services_.accessibilityTrust.isProcessTrusted(false)) {
        showAccessibilityModal();
        return;
    }
    // The title is repeated in the content: some window managers show no title bar on dialogs.
    const QString title = msg::windows::accessibilityGrantedAlertTitle;
    // Shown with show() instead of exec(), so this function returns at once and no nested event
    // loop runs. Having no parent, the box frees itself through WA_DeleteOnClose.
    auto* box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok);
    box->setInformativeText(msg::windows::accessibilityGrantedAlert);
    box->setObjectName(QStringLiteral("accessibilityGrantedAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

void QtDesktopShell::applicationShouldTerminate()
{
    // The flag is not cleared again, so the steps run at most once for each shell, however many
    // quit requests arrive.
    if (isTerminating_)
        return;
    isTerminating_ = true;
    // The steps outlive the shell; the continuations hold on to them alone.
    QuitSteps* steps = quitSteps_;
    // Dictation is abandoned first, before the download is paused and well before the engine is
    // asked to unload.
    steps->cancelRecording();
    // The resume data must be on disk before the process ends, but a download that does not
    // settle must not keep the application from quitting: whichever comes first goes on.
    auto goneOn = std::make_shared<bool>(false);
    auto afterPause = [steps, goneOn] {
        // Both the pause and the time limit call this, and the shared flag lets only the first
        // through. If the download settles after 1 second, unloading starts then and the call at 5
        // seconds returns here; if it never settles, the call at 5 seconds starts the unloading.
        if (std::exchange(*goneOn, true))
            return;
        steps->unloadEngine([steps] { steps->quit(); });
    };
    // No context: like the continuations, the bound holds on to the steps alone.
    downloadPauseBound_ = services_.scheduler.postAfter(nullptr, kDownloadPauseWaitSeconds, afterPause);
    // Comes after the time limit is set, since the pause may call back at once, as the default
    // steps do.
    steps->pauseDownload(afterPause);
}

} // namespace kelto
