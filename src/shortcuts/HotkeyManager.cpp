/*
 * Connects the stored toggle and hold choices to two sources of input: a registered Space
 * combination, and modifier-flag events that drive hold and double-tap detection. Their callbacks
 * post to the scheduler instead of acting in place. The choices are read once in
 * startMonitoring(), so a changed preference takes effect at the next call. stopMonitoring() gives
 * back whatever was acquired and runs before each start and on destruction.
 */
#include "shortcuts/HotkeyManager.h"

#include "support/Messages.h"
#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

namespace kelto {

HotkeyManager::HotkeyManager(PreferencesStore& preferences, Scheduler& scheduler, HotKeyRegistrar& registrar,
                             EventMonitors& monitors, QObject* parent)
    : QObject(parent), preferences_(preferences), scheduler_(scheduler), registrar_(registrar), monitors_(monitors)
{
}

// The installed callbacks capture `this`, so they have to be removed before the object goes.
HotkeyManager::~HotkeyManager() { stopMonitoring(); }

void HotkeyManager::startMonitoring()
{
    stopMonitoring();

    const HotkeyMode toggle = hotkeymode::fromStored(prefread::hotkeyMode(preferences_));
    const HoldHotkeyMode hold =
        hotkeymode::resolveConflict(toggle, hotkeymode::holdFromStored(prefread::holdHotkeyMode(preferences_)));

    // A double-tap choice has no key combination to register; it is recognised from the flag
    // events alone.
    if (!hotkeymode::isDoubleTap(toggle))
        registerCarbonHotKey(toggle);

    // The monitors call on the main thread and are removed before this manager goes.
    auto forward = [this, toggle, hold](quint64 flags) {
        // Without the device-dependent bits, the comparisons below see only the general modifier
        // flags.
        const quint64 deviceIndependent = flags & ~modifierflag::deviceDependentMask;
        scheduler_.post(
            this, [this, deviceIndependent, toggle, hold] { handleFlagsChanged(deviceIndependent, toggle, hold); });
    };
    globalFlagsMonitor_ = monitors_.addGlobalFlagsChangedMonitor(forward);
    localFlagsMonitor_ = monitors_.addLocalFlagsChangedMonitor(forward);
}

void HotkeyManager::stopMonitoring()
{
    // Cleared without emitting quickDictateReleased(); the physical release that follows then
    // counts as unreported and changes nothing.
    isCurrentlyHoldingQuickKey_ = false;
    if (hotKeyRef_) {
        registrar_.unregisterHotKey(*hotKeyRef_);
        hotKeyRef_.reset();
    }
    if (eventHandlerRef_) {
        registrar_.removeEventHandler(*eventHandlerRef_);
        eventHandlerRef_.reset();
    }
    // Handle 0 stands for no monitor, and zeroing the handles below lets a second stop pass
    // without removing anything twice.
    if (globalFlagsMonitor_)
        monitors_.removeMonitor(globalFlagsMonitor_);
    if (localFlagsMonitor_)
        monitors_.removeMonitor(localFlagsMonitor_);
    globalFlagsMonitor_ = 0;
    localFlagsMonitor_ = 0;
}

void HotkeyManager::reportError(const QString& message) { emit registrationFailed(message); }

void HotkeyManager::registerCarbonHotKey(HotkeyMode mode)
{
    // Like the monitors, the handler is called on the main thread and removed before we go.
    const auto handler = registrar_.installEventHandler([this](std::optional<HotKeyIdentifier> id) {
        // Events without an identifier, or with that of another hot key, are ignored.
        if (!id || id->id != kHotKeyIdentifier.id)
            return;
        scheduler_.post(this, [this] { emit toggleDictationHotkey(); });
    });
    // Handled apart from other failures because it carries a reason text instead of a telling
    // status number.
    if (handler.status == HotKeyRegistrar::kUnavailableStatus) {
        // A registrar without a reason is a stand-in nobody chose (no desktop services given).
        if (!handler.reason.isEmpty())
            reportError(msg::shortcuts::unavailable(handler.reason));
        return;
    }
    if (handler.status != 0) {
        reportError(msg::shortcuts::handlerNotInstalled(handler.status));
        return;
    }
    // Stored before the key is registered, so that stopMonitoring() removes the handler even if
    // the registration below fails.
    eventHandlerRef_ = handler.handle;

    const auto hotKey = registrar_.registerHotKey(kSpaceKeyCode, hotkeymode::modifierMask(mode), kHotKeyIdentifier);
    if (hotKey.status != 0) {
        reportError(msg::shortcuts::reserved(hotKey.status));
        return;
    }
    hotKeyRef_ = hotKey.handle;
}

void HotkeyManager::handleFlagsChanged(quint64 flags, HotkeyMode currentMode, HoldHotkeyMode holdMode)
{
    // Hold key. A release without a reported press (X11 tools repeat releases) changes nothing.
    if (holdMode != HoldHotkeyMode::disabled) {
        const bool down = (flags & hotkeymode::modifierFlag(holdMode)) != 0;
        // Only changes are signalled: flag events also arrive when another modifier moves while
        // this one stays down.
        if (down && !isCurrentlyHoldingQuickKey_) {
            isCurrentlyHoldingQuickKey_ = true;
            emit quickDictatePressed();
        } else if (!down && isCurrentlyHoldingQuickKey_) {
            isCurrentlyHoldingQuickKey_ = false;
            emit quickDictateReleased();
        }
    }

    // Double tap: two releases of the modifier less than 0.38 s apart.
    if (!hotkeymode::isDoubleTap(currentMode))
        return;
    const quint64 m = hotkeymode::modifierFlag(currentMode);
    if (flags & m) {
        // Holding the modifier only notes that it was seen; the tap counts on release.
        lastObservedModifier_ = m;
        return;
    }
    if (lastObservedModifier_ != m)
        return;
    // Consumed here, so further events without the modifier are not taken for more releases.
    lastObservedModifier_.reset();
    const double now = scheduler_.uptime();
    // Releases at 10.00 and 10.30 toggle, and the reset to minus infinity makes a third at 10.50
    // the first of a new pair. Releases at 10.00 and 10.50 do not toggle, but the second can still
    // pair with a later one.
    if (now - lastModifierPressTime_ < kDoubleTapInterval) {
        lastModifierPressTime_ = -std::numeric_limits<double>::infinity();
        emit toggleDictationHotkey();
    } else {
        lastModifierPressTime_ = now;
    }
}

} // namespace kelto
