#pragma once

#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/HotkeyMode.h"

#include <QObject>

#include <functional>
#include <map>

namespace kelto {
class PreferencesStore;
class Scheduler;
} // namespace kelto

namespace kelto::portal {

class PortalGlobalShortcuts;

// The ids of Kelto's two shortcuts at the desktop portal. The desktop stores the user's keys
// under these, so they never change.
inline constexpr const char* kToggleShortcutId = "toggle-dictation";
inline constexpr const char* kHoldShortcutId = "hold-to-talk";

// The desktop's shortcut syntax for a choice, as a wish for the desktop's dialog: "SHIFT+LOGO+space",
// "Alt_L". Empty where the desktop cannot express it (double taps, the Fn key).
QString preferredTrigger(HotkeyMode mode);
QString preferredTrigger(HoldHotkeyMode mode);
// The hold shortcut's keys as people read them: "Alt + Super + D". Empty where there is none.
QString holdChordText(HoldHotkeyMode mode);

// The hot-key and key-monitor seams on top of a global-shortcuts portal session, so the shortcut
// logic works unchanged: the toggle shortcut's activation is a hot-key press of the registered
// identifier; the hold shortcut's activation and deactivation are the hold modifier going down
// and up for the global flags monitors. When the toggle choice is a double tap (which the desktop
// cannot bind), its activation is played to the flags monitors as two taps of that modifier.
// The portal reports nothing else about the keyboard: key-down monitors never fire.
// start() binds both shortcuts with triggers from the stored choices; a registration with other
// keys binds again.
class PortalHotkeys final : public QObject, public HotKeyRegistrar, public EventMonitors {
    Q_OBJECT
public:
    // Both seams count their handles alike; one counter serves both.
    using Handle = quint64;

    // `clock` tells repeated activations from new presses.
    PortalHotkeys(PortalGlobalShortcuts& session, const PreferencesStore& preferences, Scheduler& clock,
                  QObject* parent = nullptr);
    ~PortalHotkeys() override;

    void start();

    // HotKeyRegistrar
    Result installEventHandler(PressHandler handler) override;
    void removeEventHandler(Handle handler) override;
    Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) override;
    void unregisterHotKey(Handle hotKey) override;

    // EventMonitors
    Handle addGlobalKeyDownMonitor(KeyDownHandler handler) override;
    Handle addLocalKeyDownMonitor(LocalKeyDownHandler handler) override;
    Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler handler) override;
    Handle addLocalFlagsChangedMonitor(FlagsChangedHandler handler) override;
    void removeMonitor(Handle monitor) override;

private:
    void onActivated(const QString& id);
    void onDeactivated(const QString& id);
    void sendFlags(quint64 flags);
    void bindFromChoices(const QString& toggleTrigger);
    HotkeyMode toggleMode() const;
    HoldHotkeyMode holdMode() const;

    PortalGlobalShortcuts& session_;
    const PreferencesStore& preferences_;
    Scheduler& clock_;
    Handle nextHandle_ = 1;
    std::map<Handle, PressHandler> pressHandlers_;
    std::map<Handle, HotKeyIdentifier> hotKeys_;
    std::map<Handle, FlagsChangedHandler> flagsMonitors_;
    // The modifier flag the hold shortcut holds down at the moment (0 when up).
    quint64 heldFlags_ = 0;
    QString boundToggleTrigger_;
    // The toggle shortcut's keys are down (Activated came, Deactivated not yet), and when the
    // last Activated came (scheduler uptime); an Activated within kRepeatGap of it is a repeat.
    // The gap is measured where Kelto handles the signals: on a busy machine its main thread may
    // stall for a second or more (the first dictation's set-up, say) while repeats queue up, and
    // the first one handled after the stall is still a repeat.
    static constexpr double kRepeatGap = 3.0;
    bool toggleHeld_ = false;
    double lastToggleActivation_ = 0;
    bool started_ = false;
};

} // namespace kelto::portal
