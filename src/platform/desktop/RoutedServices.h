#pragma once

#include "platform/EventMonitors.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/PasteKeystroke.h"

#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelto {

// Services whose method can change while Kelto runs (a method that fails at use is replaced by
// the next one the session offers). Callers keep one reference for the life of the process;
// behind it the method is swapped, and whatever the callers set up on the old one (event
// handlers, hot keys, monitors) is set up again on the new one. A registrar and the monitors of
// one method may share an owner, hence the shared pointers.

class RoutedHotKeyRegistrar final : public HotKeyRegistrar {
public:
    explicit RoutedHotKeyRegistrar(std::shared_ptr<HotKeyRegistrar> inner);
    ~RoutedHotKeyRegistrar() override;

    Result installEventHandler(PressHandler handler) override;
    void removeEventHandler(Handle handler) override;
    Result registerHotKey(int keyCode, quint32 modifierMask, HotKeyIdentifier identifier) override;
    void unregisterHotKey(Handle hotKey) override;

    // Moves every handler and hot key to `next`; returns why `next` refused some, each reason
    // once, for people (none for a stand-in that takes no keys by design).
    QStringList switchTo(std::shared_ptr<HotKeyRegistrar> next);
    HotKeyRegistrar& inner() const { return *inner_; }

private:
    struct HandlerEntry {
        PressHandler handler;
        std::optional<Handle> innerHandle;
    };
    struct KeyEntry {
        int keyCode;
        quint32 modifierMask;
        HotKeyIdentifier identifier;
        std::optional<Handle> innerHandle;
    };
    void releaseAll();

    std::shared_ptr<HotKeyRegistrar> inner_;
    QMap<Handle, HandlerEntry> handlers_;
    QMap<Handle, KeyEntry> keys_;
    Handle lastHandle_ = 0;
};

class RoutedEventMonitors final : public EventMonitors {
public:
    explicit RoutedEventMonitors(std::shared_ptr<EventMonitors> inner);
    ~RoutedEventMonitors() override;

    Handle addGlobalKeyDownMonitor(KeyDownHandler handler) override;
    Handle addLocalKeyDownMonitor(LocalKeyDownHandler handler) override;
    Handle addGlobalFlagsChangedMonitor(FlagsChangedHandler handler) override;
    Handle addLocalFlagsChangedMonitor(FlagsChangedHandler handler) override;
    void removeMonitor(Handle monitor) override;

    // Moves every monitor to `next`.
    void switchTo(std::shared_ptr<EventMonitors> next);
    EventMonitors& inner() const { return *inner_; }

private:
    struct Entry {
        KeyDownHandler globalKeyDown;
        LocalKeyDownHandler localKeyDown;
        FlagsChangedHandler globalFlags;
        FlagsChangedHandler localFlags;
        Handle innerHandle = 0;
    };
    Handle addTo(EventMonitors& monitors, const Entry& entry);
    Handle add(Entry entry);

    std::shared_ptr<EventMonitors> inner_;
    QMap<Handle, Entry> monitors_;
    Handle lastHandle_ = 0;
};

// The paste keystroke of the current method. Before each paste it asks whether the method has
// failed since the last one; `onFailed` then picks the next method (through switchTo) and the
// paste goes there. A paste that fails and leaves its method failed is handed over the same way
// and the next method tries once; the paste fails when that one fails too, when none takes over,
// or when the method still works (the failure was this paste's own).
class RoutedPasteKeystroke final : public PasteKeystroke {
public:
    // Why the method no longer works, or nothing while it does.
    using FailureCheck = std::function<std::optional<QString>()>;

    RoutedPasteKeystroke(std::shared_ptr<PasteKeystroke> inner, FailureCheck failure,
                         std::function<void(const QString& reason)> onFailed);
    void postPasteKeystroke(Completion done) override;
    void switchTo(std::shared_ptr<PasteKeystroke> next, FailureCheck failure);
    PasteKeystroke& inner() const { return *inner_; }
    // A method that broke since the last look hands over now, before the next paste needs it.
    void handOverFailedMethod();

private:
    std::shared_ptr<PasteKeystroke> inner_;
    // Methods replaced since the last paste, kept until the next one: the one reporting its
    // failure may be among them.
    std::vector<std::shared_ptr<PasteKeystroke>> retired_;
    FailureCheck failure_;
    std::function<void(const QString&)> onFailed_;
    quint64 generation_ = 0;
};

} // namespace kelto
