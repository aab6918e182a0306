#pragma once

#include <QObject>
#include <QString>

#include "platform/x11/X11Types.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kelto::x11 {

// Kelto's own Xlib connection for the desktop-wide services (hot keys, key monitoring, the
// active window, synthetic input), read on the main thread from Qt's event loop. Separate from
// Qt's connection so that grabs and event selections on the root window stay ours.
class X11Connection : public QObject {
    Q_OBJECT
public:
    // Null when the display cannot be opened. An empty name: $DISPLAY.
    static std::unique_ptr<X11Connection> open(const QString& displayName = {});
    ~X11Connection() override;

    XDisplay* display() const { return display_; }
    XWindowId root() const { return root_; }
    XAtomId atom(const char* name);
    // The XInput2 extension's major opcode; 0 when the server lacks XInput 2.2.
    int xinputOpcode() const { return xinputOpcode_; }

    // Handlers see every event read from this connection (XInput2 generic events with their
    // cookie data already fetched). Handles are never 0.
    using EventHandler = std::function<void(XEventData& event)>;
    int addEventHandler(EventHandler handler);
    void removeEventHandler(int handle);

    // Runs `requests`, waits for the server to process them, and returns the code of the first
    // X error they caused (0 when none). X errors never end the process.
    int withErrorsTrapped(const std::function<void()>& requests);

    // A 32-bit property of `window` as a list of numbers; empty when absent.
    std::vector<unsigned long> cardinalProperty(XWindowId window, XAtomId property, XAtomId type);
    // WM_CLASS as (instance, class).
    std::pair<QString, QString> wmClass(XWindowId window);
    // Whether `window` still exists.
    bool windowExists(XWindowId window);

    // Reads and dispatches every queued event.
    void dispatchPending();

private:
    explicit X11Connection(XDisplay* display);

    XDisplay* display_;
    XWindowId root_;
    int xinputOpcode_ = 0;
    std::map<int, EventHandler> handlers_;
    int nextHandle_ = 1;
};

} // namespace kelto::x11
