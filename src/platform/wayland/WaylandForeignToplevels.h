#pragma once

#include "platform/Workspace.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

namespace kelto::wayland {

class WaylandConnection;
class WaylandForeignToplevels;
struct ToplevelEvents;

// A toplevel window as the compositor lists it, standing for its application: the bundle
// identifier is its app id (for Xwayland windows the compositor gives the WM_CLASS class). The
// protocol names no process. It reports terminated once the window has closed.
class WaylandToplevel final : public RunningApplication {
public:
    std::optional<qint64> processIdentifier() const override { return std::nullopt; }
    std::optional<QString> bundleIdentifier() const override;
    bool isTerminated() const override { return closed_; }
    // The list holds the windows a taskbar would show: all of them are regular.
    ActivationPolicy activationPolicy() const override { return ActivationPolicy::regular; }
    // The desktop entry's name for its app id, or the app id itself.
    std::optional<QString> localizedName() const override;

    QString appId() const { return appId_; }
    QString title() const { return title_; }
    bool isActivated() const { return activated_; }

private:
    friend class WaylandForeignToplevels;
    friend struct ToplevelEvents;
    struct Pending {
        QString appId, title;
        bool activated = false;
    };

    zwlr_foreign_toplevel_handle_v1* handle_ = nullptr;
    WaylandForeignToplevels* owner_ = nullptr;
    QString appId_, title_;
    bool activated_ = false;
    bool closed_ = false;
    // Changes take effect together at the compositor's `done`.
    Pending pending_;
};

// The desktop's toplevel windows through zwlr_foreign_toplevel_manager_v1 (wlroots compositors):
// the activated one is the frontmost application, a window that becomes activated is reported to
// the observers, and activating asks the compositor to focus that window on Kelto's seat.
class WaylandForeignToplevels final : public Workspace {
public:
    // Null when the compositor does not offer the list; `error` then says why.
    static std::unique_ptr<WaylandForeignToplevels> create(WaylandConnection& connection, QString* error = nullptr);
    ~WaylandForeignToplevels() override;

    RunningApplicationRef frontmostApplication() const override;
    [[nodiscard]] WorkspaceObservation observeActivations(ActivationHandler handler) override;
    void activate(const RunningApplication& app) override;
    qint64 currentProcessIdentifier() const override;
    std::optional<QString> currentBundleIdentifier() const override;

    // The open toplevels in the order the compositor announced them.
    std::vector<std::shared_ptr<WaylandToplevel>> toplevels() const;
    // The app id of the activated toplevel; empty when none is.
    QString activatedAppId() const;

private:
    explicit WaylandForeignToplevels(WaylandConnection& connection);

    static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1* manager,
                           zwlr_foreign_toplevel_handle_v1* handle);
    static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1* manager);
    void commit(WaylandToplevel& toplevel);
    void closed(WaylandToplevel& toplevel);
    friend struct ToplevelEvents;

    WaylandConnection& connection_;
    zwlr_foreign_toplevel_manager_v1* manager_ = nullptr;
    std::vector<std::shared_ptr<WaylandToplevel>> toplevels_;
    std::shared_ptr<WaylandToplevel> active_;
    int nextObserver_ = 1;
    std::map<int, ActivationHandler> observers_;
};

} // namespace kelto::wayland
