#pragma once

#include "platform/Workspace.h"

#include <QString>

namespace kelto {

// The workspace of a session that does not tell Kelto which window is in front (GNOME and KDE
// on Wayland give applications no window list). A dictation still needs a target: it is "the
// window that has the keyboard focus when the paste goes out", a handle that is always there and
// can take text, with no identity of its own, so nothing is ever activated for it.
class FocusedWindowWorkspace final : public Workspace {
public:
    // `reason`: why there is no window list, for the log and Settings.
    explicit FocusedWindowWorkspace(QString reason);
    const QString& reason() const { return reason_; }

    RunningApplicationRef frontmostApplication() const override { return focused_; }
    [[nodiscard]] WorkspaceObservation observeActivations(ActivationHandler) override { return {}; }
    void activate(const RunningApplication&) override {}
    qint64 currentProcessIdentifier() const override;
    std::optional<QString> currentBundleIdentifier() const override { return std::nullopt; }

private:
    QString reason_;
    RunningApplicationRef focused_;
};

} // namespace kelto
