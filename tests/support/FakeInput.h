#pragma once

#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/PasteKeystroke.h"

#include <QList>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace kelto::test {

// Sends at once, or fails with `failure` when it is set; with `answerLater` the answer waits
// until answer() is called, as a desktop portal's does.
class FakePasteKeystroke final : public PasteKeystroke {
public:
    int count = 0;
    // Runs at each keystroke, e.g. to see what was on the clipboard then.
    std::function<void()> onPaste;
    QString failure;
    bool answerLater = false;
    void postPasteKeystroke(Completion done) override
    {
        ++count;
        if (onPaste)
            onPaste();
        if (answerLater)
            pending_.push_back(std::move(done));
        else
            tell(done, result());
    }
    // Answers the keystrokes waiting for it, in order.
    void answer()
    {
        for (Completion& done : std::exchange(pending_, {}))
            tell(done, result());
    }

private:
    PasteResult result() const { return failure.isEmpty() ? PasteResult::sent() : PasteResult::failed(failure); }
    std::vector<Completion> pending_;
};

// Hot keys held in memory. Failure statuses can be scripted; press() delivers a hot-key event.
class FakeHotKeyRegistrar final : public HotKeyRegistrar {
public:
    struct Registration {
        int keyCode;
        quint32 modifierMask;
        HotKeyIdentifier identifier;
    };

    int installStatus = 0;
    int registerStatus = 0;
    std::map<Handle, PressHandler> handlers;
    std::map<Handle, Registration> hotKeys;

    Result installEventHandler(PressHandler handler) override
    {
        if (installStatus != 0)
            return {installStatus, 0};
        handlers.emplace(next_, std::move(handler));
        return {0, next_++};
    }
    void removeEventHandler(Handle handler) override { handlers.erase(handler); }
    Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) override
    {
        if (registerStatus != 0)
            return {registerStatus, 0};
        hotKeys.emplace(next_, Registration{keyCode, modifierMask, identifier});
        return {0, next_++};
    }
    void unregisterHotKey(Handle hotKey) override { hotKeys.erase(hotKey); }

    // The registered combination was pressed: every handler sees the event.
    void press(std::optional<HotKeyIdentifier> identifier)
    {
        const auto copy = handlers;
        for (const auto& [handle, handler] : copy)
            handler(identifier);
    }

private:
    Handle next_ = 1;
};

// Keyboard monitors held in memory; the test sends events to the global or the local side.
class FakeEventMonitors final : public EventMonitors {
public:
    std::map<Handle, KeyDownHandler> globalKeyDown;
    std::map<Handle, LocalKeyDownHandler> localKeyDown;
    std::map<Handle, FlagsChangedHandler> globalFlags;
    std::map<Handle, FlagsChangedHandler> localFlags;

    Handle addGlobalKeyDownMonitor(KeyDownHandler handler) override { return add(globalKeyDown, std::move(handler)); }
    Handle addLocalKeyDownMonitor(LocalKeyDownHandler handler) override
    {
        return add(localKeyDown, std::move(handler));
    }
    Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler handler) override
    {
        return add(globalFlags, std::move(handler));
    }
    Handle addLocalFlagsChangedMonitor(FlagsChangedHandler handler) override
    {
        return add(localFlags, std::move(handler));
    }
    void removeMonitor(Handle monitor) override
    {
        globalKeyDown.erase(monitor);
        localKeyDown.erase(monitor);
        globalFlags.erase(monitor);
        localFlags.erase(monitor);
    }
    int monitorCount() const
    {
        return static_cast<int>(globalKeyDown.size() + localKeyDown.size() + globalFlags.size() + localFlags.size());
    }

    // A modifier change while another application is in front (or this one, when `local`).
    void flagsChanged(quint64 flags, bool local = false)
    {
        const auto copy = local ? localFlags : globalFlags;
        for (const auto& [handle, handler] : copy)
            handler(flags);
    }
    // A key-down in another application.
    void globalKeyDownEvent(int keyCode)
    {
        const auto copy = globalKeyDown;
        for (const auto& [handle, handler] : copy)
            handler(KeyDownEvent{keyCode, 0});
    }
    // A key-down in this application; true when a monitor consumed it.
    bool localKeyDownEvent(int keyCode)
    {
        const auto copy = localKeyDown;
        for (const auto& [handle, handler] : copy) {
            if (handler(KeyDownEvent{keyCode, 0}))
                return true;
        }
        return false;
    }

private:
    template <typename Map, typename Handler>
    Handle add(Map& map, Handler handler)
    {
        map.emplace(next_, std::move(handler));
        return next_++;
    }
    Handle next_ = 1;
};

} // namespace kelto::test
