#pragma once

#include "platform/EventMonitors.h"

#include <map>
#include <utility>

namespace kelto {

// The monitor bookkeeping every key-event backend shares: handles, local versus global monitors,
// and delivery that copes with handlers adding or removing monitors while it runs. Backends feed
// it the events they read; main thread only.
class EventMonitorSet : public EventMonitors {
public:
    Handle addGlobalKeyDownMonitor(KeyDownHandler handler) override
    {
        return add({false, std::move(handler), nullptr, nullptr});
    }
    Handle addLocalKeyDownMonitor(LocalKeyDownHandler handler) override
    {
        return add({true, nullptr, std::move(handler), nullptr});
    }
    Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler handler) override
    {
        return add({false, nullptr, nullptr, std::move(handler)});
    }
    Handle addLocalFlagsChangedMonitor(FlagsChangedHandler handler) override
    {
        return add({true, nullptr, nullptr, std::move(handler)});
    }
    void removeMonitor(Handle monitor) override { monitors_.erase(monitor); }

protected:
    // `local`: one of this application's windows has the focus, so the local monitors get the
    // event instead of the global ones.
    void deliverFlagsChanged(bool local, quint64 flags)
    {
        // A copy: handlers may add or remove monitors; a removed one hears nothing more.
        const auto monitors = monitors_;
        for (const auto& [handle, m] : monitors) {
            if (m.flagsChanged && m.local == local && monitors_.count(handle))
                m.flagsChanged(flags);
        }
    }
    void deliverKeyDown(bool local, const KeyDownEvent& keyDown)
    {
        const auto monitors = monitors_;
        for (const auto& [handle, m] : monitors) {
            if (m.local != local || !monitors_.count(handle))
                continue;
            if (m.keyDown)
                m.keyDown(keyDown);
            else if (m.localKeyDown)
                m.localKeyDown(keyDown);
        }
    }

private:
    struct Monitor {
        bool local = false;
        KeyDownHandler keyDown;
        LocalKeyDownHandler localKeyDown;
        FlagsChangedHandler flagsChanged;
    };
    Handle add(Monitor monitor)
    {
        const Handle handle = nextHandle_++;
        monitors_.emplace(handle, std::move(monitor));
        return handle;
    }

    Handle nextHandle_ = 1;
    std::map<Handle, Monitor> monitors_;
};

} // namespace kelto
