#pragma once

#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/HotkeyMode.h"

#include <QObject>
#include <QString>

#include <limits>
#include <optional>

namespace kelto {

class PreferencesStore;
class Scheduler;

// Turns the two shortcut choices into signals for the controller: toggle (a registered
// combination or a double tap of a modifier), push-to-talk press and release, and registration
// failures. Main thread only; the monitors' events reach the manager through the scheduler's
// queue. Either seam may be a null object (no hot keys, or no monitors, on this desktop).
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    static constexpr double kDoubleTapInterval = 0.38;
    static constexpr int kSpaceKeyCode = keycode::space;
    static constexpr HotKeyIdentifier kHotKeyIdentifier{0x4B4C544F /* 'KLTO' */, 1};

    HotkeyManager(PreferencesStore& preferences, Scheduler& scheduler, HotKeyRegistrar& registrar,
                  EventMonitors& monitors, QObject* parent = nullptr);
    ~HotkeyManager() override;

    // Applies the stored choices; replaces whatever an earlier call set up.
    void startMonitoring();
    void stopMonitoring();
    void registerCarbonHotKey(HotkeyMode mode);
    void handleFlagsChanged(quint64 flags, HotkeyMode currentMode, HoldHotkeyMode holdMode);

    bool isCurrentlyHoldingQuickKey() const { return isCurrentlyHoldingQuickKey_; }
    void setIsCurrentlyHoldingQuickKey(bool holding) { isCurrentlyHoldingQuickKey_ = holding; }

signals:
    void toggleDictationHotkey();
    void quickDictatePressed();
    void quickDictateReleased();
    void registrationFailed(const QString& message);

private:
    void reportError(const QString& message);

    PreferencesStore& preferences_;
    Scheduler& scheduler_;
    HotKeyRegistrar& registrar_;
    EventMonitors& monitors_;

    EventMonitors::Handle globalFlagsMonitor_ = 0;
    EventMonitors::Handle localFlagsMonitor_ = 0;
    std::optional<HotKeyRegistrar::Handle> hotKeyRef_;
    std::optional<HotKeyRegistrar::Handle> eventHandlerRef_;
    // Uptime seconds of the last completed tap; far in the past at first.
    double lastModifierPressTime_ = -std::numeric_limits<double>::infinity();
    std::optional<quint64> lastObservedModifier_;
    bool isCurrentlyHoldingQuickKey_ = false;
};

} // namespace kelto
