/*
 * Stands in for the window manager: bringToFront() sets the front application and notifies
 * observers, while activate() only records the request.
 */
#include "FakeWorkspace.h"

namespace kelto::test {

void FakeWorkspace::bringToFront(const RunningApplicationRef& app)
{
    frontmost = app;
    if (!app)
        return;
    // Iterates over a copy, since a handler may add or drop observations and so change observers_
    // mid-loop.
    const auto observers = observers_;
    for (const auto& [id, handler] : observers)
        handler(app);
}

WorkspaceObservation FakeWorkspace::observeActivations(ActivationHandler handler)
{
    const int id = nextObserver_++;
    observers_.emplace(id, std::move(handler));
    return WorkspaceObservation([this, id] { observers_.erase(id); });
}

void FakeWorkspace::activate(const RunningApplication& app)
{
    activations << app.bundleIdentifier().value_or(QStringLiteral("<none>"));
}

} // namespace kelto::test
