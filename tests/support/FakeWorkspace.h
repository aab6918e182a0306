#pragma once

#include "platform/Workspace.h"

#include <QStringList>

#include <map>

namespace kelto::test {

// An application the test describes; its state can change while handles to it are held.
class FakeApplication final : public RunningApplication {
public:
    FakeApplication(std::optional<qint64> pid, std::optional<QString> bundleId,
                    ActivationPolicy policy = ActivationPolicy::regular)
        : pid_(pid), bundleId_(std::move(bundleId)), policy_(policy)
    {
    }
    std::optional<qint64> processIdentifier() const override { return pid_; }
    std::optional<QString> bundleIdentifier() const override { return bundleId_; }
    bool isTerminated() const override { return terminated_; }
    ActivationPolicy activationPolicy() const override { return policy_; }
    std::optional<QRect> windowFrame() const override { return frame; }
    std::optional<QString> localizedName() const override { return name; }

    void terminate() { terminated_ = true; }

    std::optional<QRect> frame;
    std::optional<QString> name;

private:
    std::optional<qint64> pid_;
    std::optional<QString> bundleId_;
    ActivationPolicy policy_;
    bool terminated_ = false;
};

// A desktop whose front application the test sets. activate(app) brings `app` to the front and
// notifies observers, as the window manager would.
class FakeWorkspace final : public Workspace {
public:
    static constexpr qint64 kOwnPid = 4242;
    inline static const QString kOwnBundleId = QStringLiteral("org.kelto.Kelto");

    std::shared_ptr<FakeApplication> self = std::make_shared<FakeApplication>(kOwnPid, kOwnBundleId);
    RunningApplicationRef frontmost;
    // Bundle identifiers (or "<none>") of every activate() call, in order.
    QStringList activations;

    static std::shared_ptr<FakeApplication> makeApp(qint64 pid, const QString& bundleId,
                                                    ActivationPolicy policy = ActivationPolicy::regular)
    {
        return std::make_shared<FakeApplication>(pid, bundleId, policy);
    }

    // `app` comes to the front (null: nothing is in front).
    void bringToFront(const RunningApplicationRef& app);
    int observerCount() const { return static_cast<int>(observers_.size()); }

    RunningApplicationRef frontmostApplication() const override { return frontmost; }
    WorkspaceObservation observeActivations(ActivationHandler handler) override;
    void activate(const RunningApplication& app) override;
    qint64 currentProcessIdentifier() const override { return kOwnPid; }
    std::optional<QString> currentBundleIdentifier() const override { return kOwnBundleId; }

private:
    std::map<int, ActivationHandler> observers_;
    int nextObserver_ = 1;
};

} // namespace kelto::test
