#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace kelto::evdev {

// Whether one of the evdev roads can be used in this session, and when not, why and what the
// user can do about it. Cheap enough to call again while the input-access window is open.
struct InputAccessProbe {
    bool usable = false;
    QString reason;    // when not usable: what is wrong, for people
    QStringList steps; // when not usable: what to do, in order (may be empty)
};

// The name of the virtual keyboard this application creates; the key reader passes over it.
inline constexpr const char* kVirtualKeyboardName = "Kelto virtual keyboard";

// What opening an event node found.
struct OpenedKeyboard {
    int fd = -1;        // open, non-blocking, when `keyboard` holds; closed otherwise
    int error = 0;      // errno when the node could not be opened
    bool keyboard = false;
    QString name;
};
using KeyboardOpener = std::function<OpenedKeyboard(const QString& path)>;
// Opens a device node and keeps it when it is a keyboard: key events with letters and space, or
// the Fn key (some laptops report it on a device of its own). Our own virtual keyboard is none.
OpenedKeyboard openKeyboardDevice(const QString& path);

// What a look at every event node of a folder found.
struct KeyboardScan {
    bool folderFound = false;
    int nodes = 0;     // event* nodes
    int keyboards = 0; // keyboards that could be opened
    int denied = 0;    // nodes that could not be opened for lack of permission
};
// Calls `found` with each event* node of `folder`, in name order.
void forEachEventNode(const QString& folder, const std::function<void(const QString& path)>& found);
KeyboardScan scanKeyboards(const QString& folder, const KeyboardOpener& opener = openKeyboardDevice);

// Can this process read key events from the keyboards in /dev/input?
InputAccessProbe evdevKeyboardsReadable(const QString& folder = QStringLiteral("/dev/input"));
InputAccessProbe judgeKeyboardScan(const KeyboardScan& scan);

// Can this process create a virtual keyboard through /dev/uinput?
InputAccessProbe uinputWritable(const QString& path = QStringLiteral("/dev/uinput"));
// `openError` is errno of opening the device for writing, 0 when it opened.
InputAccessProbe judgeUinputOpen(int openError, const QString& path = QStringLiteral("/dev/uinput"));

} // namespace kelto::evdev
