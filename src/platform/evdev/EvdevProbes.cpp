/*
 * Finds out whether keyboards can be read and whether a virtual one can be made, and turns the
 * answer into a reason and steps for the user. Looking and judging are kept apart: one half opens
 * nodes and gathers counts or an errno, the other maps those plain values to a verdict without
 * touching the system. EvdevKeyReader fills the same counts during its own scan, so it reaches its
 * verdict by the same rules.
 */
#include "platform/evdev/EvdevProbes.h"
#include "support/Messages.h"

#include <QDir>
#include <QFile>

#include <algorithm>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <libevdev/libevdev.h>

namespace kelto::evdev {

namespace {

bool isKeyboard(const libevdev* device)
{
    if (!libevdev_has_event_type(device, EV_KEY))
        return false;
    // Without this the reader would take the paste chord sent by UinputPasteKeystroke for keys
    // typed by the user.
    if (QString::fromUtf8(libevdev_get_name(device)) == QLatin1String(kVirtualKeyboardName))
        return false;
    // Key events alone are not enough, because mouse buttons are reported as EV_KEY too.
    const bool letters = libevdev_has_event_code(device, EV_KEY, KEY_A) &&
        libevdev_has_event_code(device, EV_KEY, KEY_Z) && libevdev_has_event_code(device, EV_KEY, KEY_SPACE);
    return letters || libevdev_has_event_code(device, EV_KEY, KEY_FN);
}

QStringList uinputRuleSteps()
{
    return {
        QStringLiteral("Let the input group use it: echo 'KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\", "
                       "OPTIONS+=\"static_node=uinput\"' | sudo tee /etc/udev/rules.d/60-kelto-uinput.rules"),
        QStringLiteral("Apply the rule: sudo udevadm control --reload-rules && sudo udevadm trigger"),
        msg::input::joinInputGroupStep,
        msg::input::logOutStep,
    };
}

} // namespace

OpenedKeyboard openKeyboardDevice(const QString& path)
{
    OpenedKeyboard opened;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    libevdev* device = nullptr;
    // A node that opens but is no evdev device leaves error at 0 and keyboard false, so scans do
    // not count it as denied.
    if (libevdev_new_from_fd(fd, &device) == 0) {
        opened.keyboard = isKeyboard(device);
        opened.name = QString::fromUtf8(libevdev_get_name(device));
        libevdev_free(device);
    }
    // Freeing the libevdev object does not close the descriptor. It passes to the caller only for
    // a keyboard.
    if (opened.keyboard)
        opened.fd = fd;
    else
        ::close(fd);
    return opened;
}

void forEachEventNode(const QString& folder, const std::function<void(const QString& path)>& found)
{
    const QDir dir(folder);
    // QDir::System is needed because device nodes are not regular files and would otherwise be
    // left out.
    QStringList names = dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    // event2 before event10.
    std::sort(names.begin(), names.end(),
              [](const QString& a, const QString& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    for (const QString& name : names)
        found(dir.filePath(name));
}

// Only counts: each keyboard found is closed again at once, unlike in EvdevKeyReader::start, which
// keeps it.
KeyboardScan scanKeyboards(const QString& folder, const KeyboardOpener& opener)
{
    KeyboardScan scan;
    scan.folderFound = QDir(folder).exists();
    forEachEventNode(folder, [&](const QString& path) {
        ++scan.nodes;
        const OpenedKeyboard opened = opener(path);
        if (opened.error == EACCES || opened.error == EPERM)
            ++scan.denied;
        if (opened.keyboard) {
            ++scan.keyboards;
            ::close(opened.fd);
        }
    });
    return scan;
}

// The order of the tests decides. One readable keyboard is enough, even if other nodes were
// denied. With none, a denied node outranks the rest, since it may be the keyboard: 12 nodes with
// 3 denied lead to the group steps, 12 with none denied to "no keyboard".
InputAccessProbe judgeKeyboardScan(const KeyboardScan& scan)
{
    if (scan.keyboards > 0)
        return {true, {}, {}};
    if (scan.denied > 0) {
        return {false, msg::input::keyboardsNotReadable, {msg::input::joinInputGroupStep, msg::input::logOutStep}};
    }
    if (!scan.folderFound || scan.nodes == 0)
        return {false, msg::input::noInputDevices, {}};
    return {false, msg::input::noKeyboard, {}};
}

InputAccessProbe evdevKeyboardsReadable(const QString& folder) { return judgeKeyboardScan(scanKeyboards(folder)); }

// Opening and closing the node creates no device, so this can be asked repeatedly.
InputAccessProbe uinputWritable(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    return judgeUinputOpen(error, path);
}

InputAccessProbe judgeUinputOpen(int openError, const QString& path)
{
    switch (openError) {
    case 0:
        return {true, {}, {}};
    // The module may be missing along with its node, or the node may exist with no driver behind
    // it. Loading the module comes first, then the access rule.
    case ENOENT:
    case ENODEV:
    case ENXIO: {
        QStringList steps = {QStringLiteral("Load the uinput module: sudo modprobe uinput (and at every start: "
                                            "echo uinput | sudo tee /etc/modules-load.d/uinput.conf)")};
        steps += uinputRuleSteps();
        return {false, msg::input::uinputMissing(path), steps};
    }
    case EACCES:
    case EPERM:
        return {false, msg::input::uinputNotWritable(path), uinputRuleSteps()};
    default:
        return {false, msg::input::uinputNotOpened(path, QString::fromLocal8Bit(std::strerror(openError))),
                uinputRuleSteps()};
    }
}

} // namespace kelto::evdev
