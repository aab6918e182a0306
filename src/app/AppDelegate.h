#pragma once

#include "app/AppState.h"
#include "platform/DesktopShell.h"
#include "support/NotificationHub.h"
#include "support/Scheduler.h"

#include <QObject>
#include <QString>

namespace kelto {

class PreferencesStore;

enum class Appearance { system, light, dark };

// The application delegate: the launch sequence, and (with the controller) the one dictation
// at a time from shortcut to paste.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `shell` may be null (no windows: tests of the launch logic).
    AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();

    static void registerDefaultsAndMigrateSettings(PreferencesStore& store);
    // Exact, case-sensitive: "Dark" and "Light"; anything else follows the system.
    static Appearance appearanceFor(const QString& mode);
    static void applySavedAppearance(PreferencesStore& store);

    AppState& appState() { return appState_; }

    // Launch steps owned by other parts of the application.
    void ensureTextInjector();
    void setupStandardEditMenu();
    void setupFloatingPillWidget();
    void setupStatusItem();
    void setupGlobalHotkey();
    void setupSentenceIntelligencePipeline();
    void prewarmSelectedModel();
    void showSettings(SettingsTab initialTab);
    void showAccessibilityModal();

private:
    void runFirstRunCheck();

    PreferencesStore& preferences_;
    Scheduler& scheduler_;
    DesktopShell* shell_;
    AppState appState_;
    NotificationHub::Token accessibilityModalObservation_;
    TaskHandle firstRunCheck_;
};

} // namespace kelto
