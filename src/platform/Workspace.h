#pragma once

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kelto {

// How an application takes part in the desktop. On X11: a normal window that is not
// skip-taskbar is regular; skip-taskbar windows (tray tools, docks) are accessory.
enum class ActivationPolicy { regular, accessory, prohibited };

// A running application as the workspace reports it. On X11 a handle stands for the top-level
// window that was active: the bundle identifier is its WM_CLASS (class part), the process id its
// _NET_WM_PID, which some windows lack. The state is read live: a handle reports terminated once
// its window is gone.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;
    virtual std::optional<qint64> processIdentifier() const = 0;
    virtual std::optional<QString> bundleIdentifier() const = 0;
    virtual bool isTerminated() const = 0;
    virtual ActivationPolicy activationPolicy() const = 0;
    // The application's name for people ("Text Editor"); none when nothing names it.
    virtual std::optional<QString> localizedName() const { return std::nullopt; }
    // Where its window lies on the desktop, in the window system's pixels (on X11 the root
    // window's coordinates); none when unknown.
    virtual std::optional<QRect> windowFrame() const { return std::nullopt; }
};

using RunningApplicationRef = std::shared_ptr<RunningApplication>;

// A registration that ends when this object is destroyed or reset.
class WorkspaceObservation {
public:
    WorkspaceObservation() = default;
    explicit WorkspaceObservation(std::function<void()> remove) : remove_(std::move(remove)) {}
    WorkspaceObservation(WorkspaceObservation&& other) noexcept : remove_(std::exchange(other.remove_, {})) {}
    WorkspaceObservation& operator=(WorkspaceObservation&& other) noexcept
    {
        if (this != &other) {
            reset();
            remove_ = std::exchange(other.remove_, {});
        }
        return *this;
    }
    WorkspaceObservation(const WorkspaceObservation&) = delete;
    WorkspaceObservation& operator=(const WorkspaceObservation&) = delete;
    ~WorkspaceObservation() { reset(); }
    void reset()
    {
        if (auto remove = std::exchange(remove_, {}))
            remove();
    }
    explicit operator bool() const { return static_cast<bool>(remove_); }

private:
    std::function<void()> remove_;
};

// The desktop's applications: which one is in front, when another comes to the front, and
// bringing one to the front (EWMH _NET_ACTIVE_WINDOW on X11). Main thread only.
class Workspace {
public:
    using ActivationHandler = std::function<void(const RunningApplicationRef& app)>;

    virtual ~Workspace() = default;
    virtual RunningApplicationRef frontmostApplication() const = 0;
    // `handler` runs on the main thread for every application that becomes active.
    [[nodiscard]] virtual WorkspaceObservation observeActivations(ActivationHandler handler) = 0;
    virtual void activate(const RunningApplication& app) = 0;
    // This process, as the workspace identifies applications.
    virtual qint64 currentProcessIdentifier() const = 0;
    virtual std::optional<QString> currentBundleIdentifier() const = 0;
};

} // namespace kelto
