/*
 * Decides whether input can be watched and simulated, by probing the route that fits the session:
 * the X server's XTest and XInput extensions, or write access to /dev/uinput. Nothing is cached,
 * so each call sees the present state.
 */
#include "platform/linux/X11AccessibilityTrust.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <unistd.h>

namespace kelto::linux_platform {

namespace {

bool x11HasInputExtensions()
{
    // Opens a short-lived connection of its own, so the answer does not depend on any other
    // display connection.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    const bool xtest = XTestQueryExtension(display, &event, &error, &major, &minor);
    const bool xinput = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    XCloseDisplay(display);
    return xtest && xinput;
}

bool uinputWritable()
{
    // Opened only to test permission and closed at once; no input device is created.
    const int fd = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace

bool X11AccessibilityTrust::isProcessTrusted(bool /*prompt*/)
{
    return route() == InputAccessRoute::x11Extensions ? x11HasInputExtensions() : uinputWritable();
}

InputAccessRoute X11AccessibilityTrust::route() const
{
    // DISPLAY counts even when Qt itself runs on Wayland, so a session with XWayland takes the X11
    // route.
    if (QGuiApplication::platformName() == QLatin1String("xcb") || qEnvironmentVariableIsSet("DISPLAY"))
        return InputAccessRoute::x11Extensions;
    return InputAccessRoute::uinput;
}

} // namespace kelto::linux_platform
