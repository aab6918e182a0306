#include "app/AppDelegate.h"

#include "app/SettingsMigration.h"
#include "delivery/AccessibilityPermissions.h"
#include "support/Log.h"
#include "support/PreferenceKeys.h"
#include "support/PreferencesStore.h"

#include <QGuiApplication>
#include <QPalette>
#include <QPointer>
#include <QStyleHints>

namespace kelto {

AppDelegate::AppDelegate(PreferencesStore& preferences, Scheduler& scheduler, DesktopShell* shell, QObject* parent)
    : QObject(parent), preferences_(preferences), scheduler_(scheduler), shell_(shell)
{
}

AppDelegate::~AppDelegate() { firstRunCheck_.cancel(); }

void AppDelegate::applicationDidFinishLaunching()
{
    ensureTextInjector();                               // 1
    registerDefaultsAndMigrateSettings(preferences_);   // 2
    applySavedAppearance(preferences_);                 // 3
    if (shell_) {
        shell_->setRegularActivationPolicy();           // 4
        shell_->setApplicationIcon();                   // 5
    }
    setupStandardEditMenu();                            // 6
    setupFloatingPillWidget();                          // 7
    setupStatusItem();                                  // 8
    setupGlobalHotkey();                                // 9
    setupSentenceIntelligencePipeline();                // 10
    prewarmSelectedModel();                             // 11

    // 12: for the life of the process.
    QPointer<AppDelegate> weak(this);
    accessibilityModalObservation_ = NotificationHub::shared().observe(
        kShowAccessibilityModalNotification, [weak, this](const QVariantMap&) {
            scheduler_.post([weak] {
                if (weak)
                    weak->showAccessibilityModal();
            });
        });

    // 13
    firstRunCheck_ = scheduler_.postAfter(0.6, [weak] {
        if (weak)
            weak->runFirstRunCheck();
    });
}

void AppDelegate::runFirstRunCheck()
{
    if (!preferences_.boolValue(prefkey::DidShowSpeechModelSetupV1)) {
        preferences_.setBool(prefkey::DidShowSpeechModelSetupV1, true);
        showSettings(SettingsTab::models);
        return;
    }
    if (!AccessibilityPermissions::isProcessTrusted(false))
        showAccessibilityModal();
}

void AppDelegate::registerDefaultsAndMigrateSettings(PreferencesStore& store)
{
    RetiredCloudSettings::remove(store);
    store.registerDefaults({
        {prefkey::HistoryEnabled, PreferenceValue(true)},
        {prefkey::HistoryIncognitoMode, PreferenceValue(false)},
        {prefkey::HistoryRetentionDays, PreferenceValue(qint64(30))},
        {prefkey::EnableVoiceIsolation, PreferenceValue(true)},
    });
    if (!store.boolValue(prefkey::DidMigrateProcessingModeV2))
        store.setBool(prefkey::DidMigrateProcessingModeV2, true);
    if (!store.boolValue(prefkey::DidRemoveOnDevicePreferenceV1)) {
        store.remove(QStringLiteral("OfflineMode"));
        store.setBool(prefkey::DidRemoveOnDevicePreferenceV1, true);
    }
    if (!store.boolValue(prefkey::DidRemoveMixedLanguageModeV1)) {
        store.remove(QStringLiteral("EnableMixedLanguageMode"));
        store.remove(QStringLiteral("EnableMixedLanguageAudioTranscription"));
        store.setBool(prefkey::DidRemoveMixedLanguageModeV1, true);
    }
}

Appearance AppDelegate::appearanceFor(const QString& mode)
{
    if (mode == QLatin1String("Dark"))
        return Appearance::dark;
    if (mode == QLatin1String("Light"))
        return Appearance::light;
    return Appearance::system;
}

namespace {

QPalette darkPalette()
{
    QPalette p;
    const QColor window(0x1e, 0x1e, 0x1e), base(0x2a, 0x2a, 0x2a), text(0xf2, 0xf2, 0xf2),
        disabled(0x80, 0x80, 0x80), highlight(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x33, 0x33, 0x33));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

QPalette lightPalette()
{
    QPalette p;
    const QColor window(0xf5, 0xf5, 0xf5), text(0x1d, 0x1d, 0x1f), highlight(0x2f, 0x7d, 0xf6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0xe8, 0xe8, 0xe8));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    return p;
}

} // namespace

void AppDelegate::applySavedAppearance(PreferencesStore& store)
{
    const Appearance appearance = appearanceFor(store.stringValue(prefkey::AppearanceMode).value_or(QStringLiteral("System")));
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return; // no interface in this process
    switch (appearance) {
    case Appearance::dark:
        QGuiApplication::setPalette(darkPalette());
        break;
    case Appearance::light:
        QGuiApplication::setPalette(lightPalette());
        break;
    case Appearance::system:
        // An empty palette resolves to the platform theme's own.
        QGuiApplication::setPalette(QPalette());
        break;
    }
}

// Hooks filled in by the subsystems that own them.
void AppDelegate::ensureTextInjector() {}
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
void AppDelegate::setupGlobalHotkey() {}
void AppDelegate::setupSentenceIntelligencePipeline() {}
void AppDelegate::prewarmSelectedModel() {}

void AppDelegate::showSettings(SettingsTab initialTab)
{
    if (shell_)
        shell_->showSettings(initialTab);
}

void AppDelegate::showAccessibilityModal()
{
    if (shell_)
        shell_->showAccessibilityModal();
}

} // namespace kelto
