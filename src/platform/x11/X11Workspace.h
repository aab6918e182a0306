#pragma once

#include "platform/Workspace.h"

#include "platform/x11/X11Types.h"

#include <map>

namespace kelto::x11 {

class X11Connection;

// A top-level window that was active, standing for its application.
class X11RunningApplication final : public RunningApplication {
public:
    X11RunningApplication(X11Connection& connection, XWindowId window);

    XWindowId window() const { return window_; }
    std::optional<qint64> processIdentifier() const override { return pid_; }
    std::optional<QString> bundleIdentifier() const override { return bundleIdentifier_; }
    // The window is gone, or the process that owned it has exited.
    bool isTerminated() const override;
    // Normal windows and dialogs that the taskbar lists are regular; skip-taskbar windows and
    // utility types are accessory; docks and the desktop are never targets.
    ActivationPolicy activationPolicy() const override;
    // The desktop entry's name for its WM_CLASS, or the class itself.
    std::optional<QString> localizedName() const override;
    // The client window's rectangle in root-window coordinates, none once it is gone.
    std::optional<QRect> windowFrame() const override;
    // The instance part of WM_CLASS, for terminal detection.
    QString instanceName() const { return instanceName_; }

private:
    X11Connection& connection_;
    XWindowId window_;
    std::optional<qint64> pid_;
    std::optional<QString> bundleIdentifier_;
    QString instanceName_;
};

// The desktop's active window per EWMH: _NET_ACTIVE_WINDOW on the root window, its changes as
// property notifications, and the same message to bring a window to the front.
class X11Workspace final : public Workspace {
public:
    explicit X11Workspace(X11Connection& connection);
    ~X11Workspace() override;

    RunningApplicationRef frontmostApplication() const override;
    WorkspaceObservation observeActivations(ActivationHandler handler) override;
    void activate(const RunningApplication& app) override;
    qint64 currentProcessIdentifier() const override;
    std::optional<QString> currentBundleIdentifier() const override;

    XWindowId activeWindow() const;

private:
    void onEvent(XEventData& event);

    X11Connection& connection_;
    XAtomId activeWindowAtom_;
    int eventHandle_ = 0;
    XWindowId lastActive_ = 0;
    int nextObserver_ = 1;
    std::map<int, ActivationHandler> observers_;
};

} // namespace kelto::x11
