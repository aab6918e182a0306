#pragma once

#include "platform/AccessibilityPermissions.h"
#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/PasteKeystroke.h"
#include "platform/Workspace.h"

#include <QString>

namespace kelto {

// Stand-ins for desktop services this session does not have. Each keeps the reason, and does
// nothing in a way its callers already handle: no frontmost application, hot keys that fail to
// register with the reason, key monitors that never fire, a paste keystroke that is not sent.
// Callers get one of these instead of a null pointer.

class NullWorkspace final : public Workspace {
public:
    explicit NullWorkspace(QString reason) : reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

    RunningApplicationRef frontmostApplication() const override { return nullptr; }
    [[nodiscard]] WorkspaceObservation observeActivations(ActivationHandler) override { return {}; }
    void activate(const RunningApplication&) override {}
    qint64 currentProcessIdentifier() const override;
    std::optional<QString> currentBundleIdentifier() const override { return std::nullopt; }

private:
    QString reason_;
};

class NullHotKeyRegistrar final : public HotKeyRegistrar {
public:
    explicit NullHotKeyRegistrar(QString reason) : reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

    Result installEventHandler(PressHandler) override { return unavailable(); }
    void removeEventHandler(Handle) override {}
    Result registerHotKey(int, quint32, HotKeyIdentifier) override { return unavailable(); }
    void unregisterHotKey(Handle) override {}

private:
    Result unavailable() const { return {kUnavailableStatus, 0, reason_}; }
    QString reason_;
};

class NullEventMonitors final : public EventMonitors {
public:
    explicit NullEventMonitors(QString reason) : reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

    // Handles are never 0, as the seam promises; the handlers are never called.
    Handle addGlobalKeyDownMonitor(KeyDownHandler) override { return ++lastHandle_; }
    Handle addLocalKeyDownMonitor(LocalKeyDownHandler) override { return ++lastHandle_; }
    Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler) override { return ++lastHandle_; }
    Handle addLocalFlagsChangedMonitor(FlagsChangedHandler) override { return ++lastHandle_; }
    void removeMonitor(Handle) override {}

private:
    QString reason_;
    Handle lastHandle_ = 0;
};

class NullPasteKeystroke final : public PasteKeystroke {
public:
    explicit NullPasteKeystroke(QString reason) : reason_(std::move(reason)) {}
    const QString& reason() const { return reason_; }

    // Logs the reason and reports it: the text stays on the clipboard for the user to paste.
    void postPasteKeystroke(Completion done) override;

private:
    QString reason_;
};

// A session where nothing can be synthesised: never trusted.
class NullAccessibilityTrust final : public AccessibilityPermissions {
public:
    bool isProcessTrusted(bool) override { return false; }
    InputAccessRoute route() const override { return InputAccessRoute::x11Extensions; }
};

} // namespace kelto
