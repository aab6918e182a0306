#include "shortcuts/HotkeyManager.h"

#include "support/PreferenceReads.h"
#include "support/PreferencesStore.h"
#include "support/Scheduler.h"

#include <QPointer>

namespace kelto {

HotkeyManager::HotkeyManager(PreferencesStore& preferences, Scheduler& scheduler, HotKeyRegistrar* registrar,
                             EventMonitors* monitors, QObject* parent)
    : QObject(parent), preferences_(preferences), scheduler_(scheduler), registrar_(registrar), monitors_(monitors)
{
}

HotkeyManager::~HotkeyManager() { stopMonitoring(); }

void HotkeyManager::startMonitoring()
{
    stopMonitoring();

    const HotkeyMode toggle = hotkeymode::fromStored(prefread::hotkeyMode(preferences_));
    const HoldHotkeyMode hold =
        hotkeymode::resolveConflict(toggle, hotkeymode::holdFromStored(prefread::holdHotkeyMode(preferences_)));

    if (!hotkeymode::isDoubleTap(toggle))
        registerCarbonHotKey(toggle);

    if (!monitors_)
        return;
    QPointer<HotkeyManager> weak(this);
    auto forward = [weak, toggle, hold, &scheduler = scheduler_](quint64 flags) {
        const quint64 deviceIndependent = flags & ~modifierflag::deviceDependentMask;
        scheduler.post([weak, deviceIndependent, toggle, hold] {
            if (weak)
                weak->handleFlagsChanged(deviceIndependent, toggle, hold);
        });
    };
    globalFlagsMonitor_ = monitors_->addGlobalFlagsChangedMonitor(forward);
    localFlagsMonitor_ = monitors_->addLocalFlagsChangedMonitor(forward);
}

void HotkeyManager::stopMonitoring()
{
    isCurrentlyHoldingQuickKey_ = false;
    if (hotKeyRef_) {
        if (registrar_)
            registrar_->unregisterHotKey(*hotKeyRef_);
        hotKeyRef_.reset();
    }
    if (eventHandlerRef_) {
        if (registrar_)
            registrar_->removeEventHandler(*eventHandlerRef_);
        eventHandlerRef_.reset();
    }
    if (monitors_) {
        if (globalFlagsMonitor_)
            monitors_->removeMonitor(globalFlagsMonitor_);
        if (localFlagsMonitor_)
            monitors_->removeMonitor(localFlagsMonitor_);
    }
    globalFlagsMonitor_ = 0;
    localFlagsMonitor_ = 0;
}

void HotkeyManager::reportError(const QString& message)
{
    if (onRegistrationError)
        onRegistrationError(message);
}

void HotkeyManager::registerCarbonHotKey(HotkeyMode mode)
{
    if (!registrar_)
        return;
    QPointer<HotkeyManager> weak(this);
    const auto handler = registrar_->installEventHandler([weak, &scheduler = scheduler_](std::optional<HotKeyIdentifier> id) {
        if (!id || id->id != kHotKeyIdentifier.id)
            return;
        scheduler.post([weak] {
            if (weak && weak->onToggleDictationHotkey)
                weak->onToggleDictationHotkey();
        });
    });
    if (handler.status != 0) {
        reportError(QStringLiteral("The shortcut event handler could not be installed (error %1).").arg(handler.status));
        return;
    }
    eventHandlerRef_ = handler.handle;

    const auto hotKey = registrar_->registerHotKey(kSpaceKeyCode, hotkeymode::modifierMask(mode), kHotKeyIdentifier);
    if (hotKey.status != 0) {
        reportError(QStringLiteral("That shortcut is already reserved by your desktop or another app (error %1).").arg(hotKey.status));
        return;
    }
    hotKeyRef_ = hotKey.handle;
}

void HotkeyManager::handleFlagsChanged(quint64 flags, HotkeyMode currentMode, HoldHotkeyMode holdMode)
{
    // Hold key. A release without a reported press (X11 tools repeat releases) changes nothing.
    if (holdMode != HoldHotkeyMode::disabled) {
        const bool down = (flags & hotkeymode::modifierFlag(holdMode)) != 0;
        if (down && !isCurrentlyHoldingQuickKey_) {
            isCurrentlyHoldingQuickKey_ = true;
            if (onQuickDictatePress)
                onQuickDictatePress();
        } else if (!down && isCurrentlyHoldingQuickKey_) {
            isCurrentlyHoldingQuickKey_ = false;
            if (onQuickDictateRelease)
                onQuickDictateRelease();
        }
    }

    // Double tap: two releases of the modifier less than 0.38 s apart.
    if (!hotkeymode::isDoubleTap(currentMode))
        return;
    const quint64 m = hotkeymode::modifierFlag(currentMode);
    if (flags & m) {
        lastObservedModifier_ = m;
        return;
    }
    if (lastObservedModifier_ != m)
        return;
    lastObservedModifier_.reset();
    const double now = scheduler_.uptime();
    if (now - lastModifierPressTime_ < kDoubleTapInterval) {
        lastModifierPressTime_ = -std::numeric_limits<double>::infinity();
        if (onToggleDictationHotkey)
            onToggleDictationHotkey();
    } else {
        lastModifierPressTime_ = now;
    }
}

} // namespace kelto
