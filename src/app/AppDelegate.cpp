/*
 * Composes the dictation controller from the services handed in, filling gaps with null objects,
 * and runs the launch sequence that wires the controller and the shell. Construction only connects
 * things; applicationDidFinishLaunching performs the steps in order and ends by scheduling the
 * first-run check. Dictation steps are forwarded to the controller, while window and menu steps go
 * to the shell and do nothing without one. Work that may open a window from inside someone else's
 * call is posted through the scheduler, with `this` as its context.
 */
#include "app/AppDelegate.h"

#include "app/SettingsMigration.h"
#include "history/DictationHistoryManager.h"
#include "platform/Alerts.h"
#include "platform/NullPlatformServices.h"
#include "support/Messages.h"
#include "support/PreferenceKeys.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"

namespace kelto {

// Fallbacks for services the caller left null. Members are destroyed in reverse order, so
// `history`, which is built on `historyStore`, must stay declared after it.
struct AppDelegate::UnsetServices {
    static QString reason() { return QStringLiteral("no desktop services were given"); }
    NullWorkspace workspace{reason()};
    NullPasteKeystroke pasteKeystroke{reason()};
    // No reason: the shortcut stays silent, as there is no desktop to tell about.
    NullHotKeyRegistrar hotKeyRegistrar{QString()};
    NullEventMonitors eventMonitors{reason()};
    NullAccessibilityTrust accessibilityTrust;
    PreferencesStore historyStore; // in memory
    // Empty until the constructor finds that no history was given; making one needs the scheduler,
    // which a default initializer here could not reach.
    std::optional<DictationHistoryManager> history;
};

AppDelegate::AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, QObject* parent)
    : AppDelegate(preferences, scheduler, shell, AppServices{}, parent)
{
}

// The fallbacks must be in place before the collaborators are built, because several pointers are
// dereferenced there. Recorder, pasteboard, alerts, pill panel, prewarmModel and polisher get no
// fallback and may stay empty.
AppDelegate::AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, AppServices services,
                         QObject* parent)
    : QObject(parent), preferences_(preferences), scheduler_(scheduler), shell_(shell), services_(std::move(services))
{
    // From here on every desktop service is there, if only as a null object.
    unsetServices_ = std::make_unique<UnsetServices>();
    if (!services_.workspace)
        services_.workspace = &unsetServices_->workspace;
    if (!services_.pasteKeystroke)
        services_.pasteKeystroke = &unsetServices_->pasteKeystroke;
    if (!services_.hotKeyRegistrar)
        services_.hotKeyRegistrar = &unsetServices_->hotKeyRegistrar;
    if (!services_.eventMonitors)
        services_.eventMonitors = &unsetServices_->eventMonitors;
    // emplace returns a reference to the new manager. Its address stays good because
    // unsetServices_ is heap-allocated and not replaced after this constructor.
    if (!services_.history)
        services_.history = &unsetServices_->history.emplace(unsetServices_->historyStore, scheduler_);
    if (!services_.accessibilityTrust)
        services_.accessibilityTrust = &unsetServices_->accessibilityTrust;

    // The dereferenced services were all filled in above; those passed as plain pointers may still
    // be null. The pill panel is a callback because the shell's panel does not exist yet at this
    // point, so it is looked up at each call.
    DictationController::Collaborators collaborators{
        .recorder = services_.recorder,
        .workspace = *services_.workspace,
        .pasteboard = services_.pasteboard,
        .pasteKeystroke = *services_.pasteKeystroke,
        .hotKeyRegistrar = *services_.hotKeyRegistrar,
        .eventMonitors = *services_.eventMonitors,
        .alerts = services_.alerts,
        .history = *services_.history,
        .accessibilityTrust = *services_.accessibilityTrust,
        // Given, or the shell's, which it makes during launch.
        .pillPanel =
            [this] { return services_.pillPanel ? services_.pillPanel
                         : shell_               ? shell_->pillPanel()
                                                : nullptr; },
        .polisher = services_.polisher,
    };
    controller_ = std::make_unique<DictationController>(preferences_, scheduler_, std::move(collaborators));
    connect(controller_.get(), &DictationController::accessibilityModalNeeded, this,
            &AppDelegate::showAccessibilityModal);

    // Shown once the store's own call has returned: an alert runs an event loop of its own.
    connect(&preferences_, &PreferencesStore::saveFailed, this, [this](const QString& message) {
        // The message is captured by value, since the signal's reference may be gone when the
        // posted work runs.
        scheduler_.post(this, [this, message] {
            if (services_.alerts)
                services_.alerts->showWarning(msg::launch::settingsNotSavedTitle, message);
        });
    });
}

AppDelegate::~AppDelegate()
{
    // The delayed check captures `this` and reads the services, so it is withdrawn before anything
    // is torn down.
    firstRunCheck_.cancel();
    // Before the null services it may use.
    controller_.reset();
}

// The numbered order matters: defaults and migration (2) come before the saved appearance is read
// (3), and the modal flag is set only after every setup step, so requests made during launch are
// ignored.
void AppDelegate::applicationDidFinishLaunching()
{
    ensureTextInjector();                             // 1
    registerDefaultsAndMigrateSettings(preferences_); // 2
    applySavedAppearance();                           // 3
    if (shell_) {
        shell_->setRegularActivationPolicy(); // 4
        shell_->setApplicationIcon();         // 5
    }
    setupStandardEditMenu();             // 6
    setupFloatingPillWidget();           // 7
    setupStatusItem();                   // 8
    setupGlobalHotkey();                 // 9
    setupSentenceIntelligencePipeline(); // 10
    prewarmSelectedModel();              // 11

    // 12: for the life of the delegate.
    listensForAccessibilityModal_ = true;

    // 13
    firstRunCheck_ = scheduler_.postAfter(this, 0.6, [this] { runFirstRunCheck(); });
}

void AppDelegate::requestAccessibilityModal()
{
    // A request that comes before launch has finished is dropped, not kept for later.
    if (listensForAccessibilityModal_)
        scheduler_.post(this, [this] { showAccessibilityModal(); });
}

// Shows at most one window per launch. The first time, the models tab opens and the accessibility
// question is skipped; on a later launch the flag is set, so only missing trust opens the modal.
void AppDelegate::runFirstRunCheck()
{
    if (!preferences_.boolValue(prefkey::DidShowSpeechModelSetupV1)) {
        // Stored before the window opens, so the setup counts as shown even when there is no shell
        // to show it.
        preferences_.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        showSettings(SettingsTab::models);
        return;
    }
    // Not null here: the constructor put in a fallback when none was given.
    if (!services_.accessibilityTrust->isProcessTrusted(false))
        showAccessibilityModal();
}

void AppDelegate::registerDefaultsAndMigrateSettings(PreferencesStore& store)
{
    SettingsMigration::registerDefaultsAndMigrate(store);
}

void AppDelegate::applySavedAppearance()
{
    if (shell_)
        shell_->applyAppearance(prefread::appearance(preferences_));
}

void AppDelegate::ensureTextInjector() { controller_->ensureTextInjector(); }
void AppDelegate::setupGlobalHotkey() { controller_->setupGlobalHotkey(); }
void AppDelegate::setupSentenceIntelligencePipeline() { controller_->setupSentenceIntelligencePipeline(); }
void AppDelegate::setupStandardEditMenu()
{
    if (shell_)
        shell_->setupStandardEditMenu();
}
void AppDelegate::setupFloatingPillWidget()
{
    if (shell_)
        shell_->setupFloatingPillWidget();
}
void AppDelegate::setupStatusItem()
{
    if (shell_)
        shell_->setupStatusItem();
}
void AppDelegate::prewarmSelectedModel()
{
    // Loads the selected offline model in the background when it is installed.
    if (services_.prewarmModel)
        services_.prewarmModel();
}

void AppDelegate::showSettings(SettingsTab initialTab)
{
    if (shell_)
        shell_->showSettings(initialTab);
}

// Opens the modal at once, within the caller's step. Callers that must return first go through
// requestAccessibilityModal, which posts this call.
void AppDelegate::showAccessibilityModal()
{
    if (shell_)
        shell_->showAccessibilityModal();
}

} // namespace kelto
