#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace kelto {

class AccessibilityPermissions;
class AudioDeviceManager;
class LanguageDetectorService;
class PreferencesStore;

enum class AccessibilityCheckStatus { unchecked, granted, notGranted };

// General tab: appearance, start at login, dictation language, microphone and audio, the two shortcuts and the
// permission check.
class GeneralSettingsPage : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsPage(PreferencesStore& preferences, LanguageDetectorService& languages, AudioDeviceManager& devices,
                        AccessibilityPermissions& trust, QWidget* parent = nullptr);

    QButtonGroup* appearanceChoices() const { return appearance_; }
    QCheckBox* startAtLoginCheckbox() const { return startAtLogin_; }
    QComboBox* languagePicker() const { return language_; }
    QComboBox* microphonePicker() const { return microphone_; }
    QPushButton* refreshDevicesButton() const { return refreshDevices_; }
    QSlider* sensitivitySlider() const { return sensitivity_; }
    QLabel* sensitivityValueLabel() const { return sensitivityValue_; }
    QCheckBox* voiceIsolationCheckbox() const { return voiceIsolation_; }
    // Key combinations first, then double taps; each button's text is its label.
    QButtonGroup* toggleShortcutChoices() const { return toggleShortcut_; }
    QComboBox* holdShortcutPicker() const { return holdShortcut_; }
    QLabel* holdConflictWarning() const { return holdConflict_; }
    QPushButton* checkPermissionsButton() const { return checkPermissions_; }
    AccessibilityCheckStatus accessibilityStatus() const { return accessibilityStatus_; }
    QLabel* accessibilityStatusLabel() const { return accessibilityStatusLabel_; }
    // Wayland sessions: the method each road uses ("Paste: virtual keyboard"); hidden elsewhere.
    QLabel* inputMethodsLabel() const { return inputMethods_; }
    QLabel* inputMethodStepsLabel() const { return inputMethodSteps_; }

    static QString sensitivityText(double value);

signals:
    // A shortcut choice was stored: the global shortcuts should be monitored afresh.
    void shortcutsChanged();
    // The voice-isolation switch changed: the audio route is built afresh.
    void audioProcessingChanged();
    // The permission check found no access: the onboarding window should open.
    void accessibilityModalRequested();

private:
    void reloadDevices();
    void updateHoldConflict();
    void checkAccessibility();
    void showInputMethods();

    PreferencesStore& preferences_;
    LanguageDetectorService& languages_;
    AudioDeviceManager& devices_;
    AccessibilityPermissions& trust_;
    QButtonGroup* appearance_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QComboBox* language_ = nullptr;
    QComboBox* microphone_ = nullptr;
    QPushButton* refreshDevices_ = nullptr;
    QSlider* sensitivity_ = nullptr;
    QLabel* sensitivityValue_ = nullptr;
    QCheckBox* voiceIsolation_ = nullptr;
    QButtonGroup* toggleShortcut_ = nullptr;
    QComboBox* holdShortcut_ = nullptr;
    QLabel* holdConflict_ = nullptr;
    QPushButton* checkPermissions_ = nullptr;
    QLabel* accessibilityStatusLabel_ = nullptr;
    QLabel* inputMethods_ = nullptr;
    QLabel* inputMethodSteps_ = nullptr;
    AccessibilityCheckStatus accessibilityStatus_ = AccessibilityCheckStatus::unchecked;
};

} // namespace kelto
