#include "platform/portal/PortalHotkeys.h"

#include "platform/portal/PortalGlobalShortcuts.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

#include <QStringList>

namespace kelto::portal {

namespace {

constexpr quint32 kCommandMask = 256, kShiftMask = 512, kOptionMask = 2048, kControlMask = 4096;

// Modifiers in the order the desktop's shortcut syntax writes them.
QString triggerFor(int keyCode, quint32 modifierMask)
{
    if (keyCode != keycode::space)
        return {};
    QStringList parts;
    if (modifierMask & kControlMask)
        parts << QStringLiteral("CTRL");
    if (modifierMask & kOptionMask)
        parts << QStringLiteral("ALT");
    if (modifierMask & kShiftMask)
        parts << QStringLiteral("SHIFT");
    if (modifierMask & kCommandMask)
        parts << QStringLiteral("LOGO");
    parts << QStringLiteral("space");
    return parts.join(QLatin1Char('+'));
}

} // namespace

QString preferredTrigger(HotkeyMode mode)
{
    if (hotkeymode::isDoubleTap(mode))
        return {};
    return triggerFor(keycode::space, hotkeymode::modifierMask(mode));
}

// Desktops fire a shortcut that is a modifier alone only when it is released (KDE), if at all, so
// push-to-talk through the portal is a chord: the chosen modifier with Super and D (Shift, Super
// and D for Super itself). It comes down and goes up like a held key.
QString preferredTrigger(HoldHotkeyMode mode)
{
    switch (mode) {
    case HoldHotkeyMode::holdOption:
        return QStringLiteral("ALT+LOGO+d");
    case HoldHotkeyMode::holdControl:
        return QStringLiteral("CTRL+LOGO+d");
    case HoldHotkeyMode::holdCommand:
        return QStringLiteral("SHIFT+LOGO+d");
    case HoldHotkeyMode::holdFn:
    case HoldHotkeyMode::disabled:
        break;
    }
    return {};
}

QString holdChordText(HoldHotkeyMode mode)
{
    switch (mode) {
    case HoldHotkeyMode::holdOption:
        return QStringLiteral("Alt + Super + D");
    case HoldHotkeyMode::holdControl:
        return QStringLiteral("Ctrl + Super + D");
    case HoldHotkeyMode::holdCommand:
        return QStringLiteral("Shift + Super + D");
    case HoldHotkeyMode::holdFn:
    case HoldHotkeyMode::disabled:
        break;
    }
    return {};
}

PortalHotkeys::PortalHotkeys(PortalGlobalShortcuts& session, const PreferencesStore& preferences, Scheduler& clock,
                             QObject* parent)
    : QObject(parent), session_(session), preferences_(preferences), clock_(clock)
{
    connect(&session_, &PortalGlobalShortcuts::activated, this, &PortalHotkeys::onActivated);
    connect(&session_, &PortalGlobalShortcuts::deactivated, this, &PortalHotkeys::onDeactivated);
}

PortalHotkeys::~PortalHotkeys() = default;

void PortalHotkeys::start()
{
    started_ = true;
    bindFromChoices(preferredTrigger(toggleMode()));
}

HotkeyMode PortalHotkeys::toggleMode() const { return hotkeymode::fromStored(prefread::hotkeyMode(preferences_)); }

HoldHotkeyMode PortalHotkeys::holdMode() const
{
    return hotkeymode::resolveConflict(toggleMode(),
                                       hotkeymode::holdFromStored(prefread::holdHotkeyMode(preferences_)));
}

void PortalHotkeys::bindFromChoices(const QString& toggleTrigger)
{
    // A new session starts with every key up.
    toggleHeld_ = false;
    boundToggleTrigger_ = toggleTrigger;
    QList<ShortcutBinding> bindings{
        {QString::fromLatin1(kToggleShortcutId), QStringLiteral("Start or stop dictation"), toggleTrigger}};
    const HoldHotkeyMode hold = holdMode();
    if (hold != HoldHotkeyMode::disabled)
        bindings.append(
            {QString::fromLatin1(kHoldShortcutId), QStringLiteral("Dictate while held"), preferredTrigger(hold)});
    session_.bind(bindings);
}

HotKeyRegistrar::Result PortalHotkeys::installEventHandler(PressHandler handler)
{
    if (session_.state() == PortalGlobalShortcuts::State::failed)
        return {kUnavailableStatus, 0, session_.failureReason()};
    const Handle handle = nextHandle_++;
    pressHandlers_.emplace(handle, std::move(handler));
    return {0, handle, {}};
}

void PortalHotkeys::removeEventHandler(Handle handler) { pressHandlers_.erase(handler); }

HotKeyRegistrar::Result PortalHotkeys::registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier)
{
    const Handle handle = nextHandle_++;
    hotKeys_.emplace(handle, identifier);
    // A new choice in Settings: offer the desktop the new keys.
    const QString trigger = triggerFor(keyCode, modifierMask);
    if (started_ && trigger != boundToggleTrigger_)
        bindFromChoices(trigger);
    return {0, handle, {}};
}

void PortalHotkeys::unregisterHotKey(Handle hotKey) { hotKeys_.erase(hotKey); }

EventMonitors::Handle PortalHotkeys::addGlobalKeyDownMonitor(KeyDownHandler) { return nextHandle_++; }

EventMonitors::Handle PortalHotkeys::addLocalKeyDownMonitor(LocalKeyDownHandler) { return nextHandle_++; }

EventMonitors::Handle PortalHotkeys::addGlobalFlagsChangedMonitor(FlagsChangedHandler handler)
{
    const Handle handle = nextHandle_++;
    flagsMonitors_.emplace(handle, std::move(handler));
    return handle;
}

// The desktop's shortcuts fire whichever window has the focus, Kelto's own included: the global
// monitors get them, and the local ones nothing, so no event counts twice.
EventMonitors::Handle PortalHotkeys::addLocalFlagsChangedMonitor(FlagsChangedHandler) { return nextHandle_++; }

void PortalHotkeys::removeMonitor(Handle monitor) { flagsMonitors_.erase(monitor); }

void PortalHotkeys::sendFlags(quint64 flags)
{
    // Handlers may remove monitors while they run.
    const auto monitors = flagsMonitors_;
    for (const auto& [handle, handler] : monitors) {
        if (handler)
            handler(flags);
    }
}

void PortalHotkeys::onActivated(const QString& id)
{
    if (id == QLatin1String(kToggleShortcutId)) {
        // Desktops repeat Activated while the keys stay down (the first repeat after about half a
        // second, then every few dozen milliseconds): one press is one toggle. A long silence
        // since the last one means a new press whose release got lost.
        const double now = clock_.uptime();
        const bool repeat = toggleHeld_ && now - lastToggleActivation_ < kRepeatGap;
        lastToggleActivation_ = now;
        if (repeat)
            return;
        toggleHeld_ = true;
        if (!hotKeys_.empty()) {
            const auto handlers = pressHandlers_;
            for (const auto& [hotKey, identifier] : std::map(hotKeys_)) {
                for (const auto& [handle, handler] : handlers) {
                    if (handler)
                        handler(identifier);
                }
            }
            return;
        }
        const quint64 tapped = hotkeymode::modifierFlag(toggleMode());
        if (tapped == 0)
            return;
        for (int tap = 0; tap < 2; ++tap) {
            sendFlags(heldFlags_ | tapped);
            sendFlags(heldFlags_);
        }
    } else if (id == QLatin1String(kHoldShortcutId)) {
        const quint64 flag = hotkeymode::modifierFlag(holdMode());
        if (flag == 0 || heldFlags_ == flag)
            return;
        heldFlags_ = flag;
        sendFlags(heldFlags_);
    }
}

void PortalHotkeys::onDeactivated(const QString& id)
{
    if (id == QLatin1String(kToggleShortcutId))
        toggleHeld_ = false;
    if (id != QLatin1String(kHoldShortcutId) || heldFlags_ == 0)
        return;
    heldFlags_ = 0;
    sendFlags(heldFlags_);
}

} // namespace kelto::portal
