#include "platform/FocusedWindowWorkspace.h"

#include <QCoreApplication>

namespace kelto {

namespace {

// Whatever window has the focus: never terminated, never this process, no bundle identifier
// (so it counts as "the same application" as Kelto's own and is not activated).
class FocusedWindow final : public RunningApplication {
public:
    std::optional<qint64> processIdentifier() const override { return std::nullopt; }
    std::optional<QString> bundleIdentifier() const override { return std::nullopt; }
    bool isTerminated() const override { return false; }
    ActivationPolicy activationPolicy() const override { return ActivationPolicy::regular; }
};

} // namespace

FocusedWindowWorkspace::FocusedWindowWorkspace(QString reason)
    : reason_(std::move(reason)), focused_(std::make_shared<FocusedWindow>())
{
}

qint64 FocusedWindowWorkspace::currentProcessIdentifier() const { return QCoreApplication::applicationPid(); }

} // namespace kelto
